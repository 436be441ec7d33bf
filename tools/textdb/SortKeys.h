// Record types, fields and sort keys as the command line names them, checked against a schema.
// Every refusal lists the valid choices.
#ifndef TEXTDB_SORTKEYS_H
#define TEXTDB_SORTKEYS_H

#include "Schema.h"

#include <string>
#include <vector>

namespace textdb {

struct SORT_KEY {
    int nField;        // field number within the type
    bool bDescending;  // :desc
};

// The type that -t names (bGiven) or, when none is named, the schema's only one. False with
// strError when there is no such type, or several and none named.
bool ResolveType(const SCHEMA& schema, bool bGiven, const std::string& strType, int& nType, std::string& strError);

// FIELD, FIELD:asc or FIELD:desc (the direction in any case) of type nType. A name that holds a
// colon is taken whole when no direction follows it. False with strError.
bool ParseSortKey(const SCHEMA& schema, int nType, const std::string& strKey, SORT_KEY& key, std::string& strError);

// A comma-separated list of field names of type nType, in the order wanted; a field may come
// more than once. False with strError.
bool ParseFieldList(const SCHEMA& schema, int nType, const std::string& strList, std::vector<int>& arrFields,
                    std::string& strError);

}  // namespace textdb

#endif
