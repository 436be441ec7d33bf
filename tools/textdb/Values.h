// Checks that a value read from a record file is stored, and written back, as it stands: the
// typed fields would otherwise silently turn bad text into 0 or cut it.
#ifndef TEXTDB_VALUES_H
#define TEXTDB_VALUES_H

#include <string>

namespace textdb {

enum ValueIssue {
    VALUE_OK = 0,
    VALUE_NOT_INT,       // not one whole integer (decimal, 0x hex or 0 octal)
    VALUE_INT_RANGE,     // an integer beyond the 32-bit range
    VALUE_NOT_NUMBER,    // not one whole floating-point number
    VALUE_NUMBER_RANGE,  // a number beyond the range of a double
    VALUE_TOO_LONG,      // a text longer than its field holds
};

// The text of an int field: one integer as strtol with base 0 reads it, white space around it
// allowed.
ValueIssue CheckInt(const char* pszText);
// The text of a double field: one number as strtod reads it, white space around it allowed.
ValueIssue CheckDouble(const char* pszText);
// The text of a string field of nSize bytes, its terminator included. (A text as the tokenizer
// gives it never holds a quote before a separator, so the writer's quotes always bring it back.)
ValueIssue CheckString(const char* pszText, int nSize);

// A short description that begins with a capital, e.g. "Not an integer".
const char* ValueIssueText(ValueIssue nIssue);

// A decimal count nMin to nMax, digits only: false for anything else.
bool ParseCount(const std::string& strText, int nMin, int nMax, int& nOut);

}  // namespace textdb

#endif
