// The rules a schema keeps, for the schema reader: where a comment marker could cut a written
// record, how a record type is laid out, and whether a header reads back as nothing.
#ifndef TEXTDB_SCHEMARULES_H
#define TEXTDB_SCHEMARULES_H

#include "Schema.h"

#include <string>

namespace textdb {

// True when the text can stand inside a number as "%d" or "%.12g" writes it (a sign, digits, a
// point, an exponent with its sign, inf or nan, in either case): a comment marker that could
// would cut a written record.
bool CanStandInNumber(const std::string& strText);

// The offsets of the fields, aligned to their types, the two hidden ints after them and the
// record's size.
void Layout(SCHEMA_TYPE& type);

bool HasAny(const std::string& strText, const char* pszChars);

// True when every line of the header is cut away by the comment marker or gives no token, so
// that reading the written file back passes over it; strBad then names the line that does not.
bool HeaderReadsAsNothing(const SCHEMA& schema, const std::string& strHeader, std::string& strBad);

}  // namespace textdb

#endif
