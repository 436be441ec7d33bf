// How the tool shows records to people and to other programs: a value as every dump gives it,
// and the heading of a record type and of its table's columns. Shared by the commands that show
// records, so that each shows them alike.
#ifndef TEXTDB_DISPLAY_H
#define TEXTDB_DISPLAY_H

#include "DataDb.h"
#include "Schema.h"

#include <string>
#include <vector>

namespace textdb {

// True for the number types, whose table columns are aligned to the right.
bool IsNumeric(MemoDbType nType);

// A field after the values the line gave has no value, nor has an empty number: null in JSON,
// an empty cell elsewhere, never a 0 that would pass for one the file holds.
bool IsGiven(const CDataRecDef& def, int nField);

// The value as dump shows it: a double exactly, as the shortest text that reads back the same
// (with ".0" when whole); empty when the line gave none.
std::string Shown(const CDataRecDef& def, int nField);

// The same, a text as the value read, not a copy: it may be a megabyte. The result is valid
// until def reads again, or refers to strShown.
const std::string& ShownText(const CDataRecDef& def, int nField, std::string& strShown);

// The heading row of a type's table: LINE, VALUES for a type of any values, then the names of
// the fields arrColumns gives, in that order.
std::vector<std::string> TableHead(const SCHEMA_TYPE& type, const std::vector<int>& arrColumns);

// Per column of that table, true when it is aligned to the right (the line and the numbers).
std::vector<bool> TableRightAligned(const SCHEMA_TYPE& type, const std::vector<int>& arrColumns);

// The line before a type's table, its line end included: "VALVE: 3 records", or "3 records" for
// a type without a keyword.
std::string TypeHeading(const SCHEMA& schema, int nType, long long nRecords);

}  // namespace textdb

#endif
