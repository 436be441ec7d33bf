// Checks that a value read from a record file is stored, and written back, as it stands: the
// typed fields would otherwise silently turn bad text into 0 or cut it. Also the canonical text
// that fmt writes and dump shows for a value.
#ifndef TEXTDB_VALUES_H
#define TEXTDB_VALUES_H

#include <OrvTextDb/MemoDbTypes.h>

#include <cstddef>
#include <string>

namespace textdb {

enum ValueIssue {
    VALUE_OK = 0,
    VALUE_NOT_INT,       // not one whole integer (decimal, 0x hex or 0 octal)
    VALUE_INT_RANGE,     // an integer beyond the 32-bit range
    VALUE_NOT_NUMBER,    // not one decimal number: nan, inf and hex floats included
    VALUE_NUMBER_RANGE,  // a number beyond the range of a double
    VALUE_TOO_LONG,      // a text longer than its field holds
    VALUE_CR,            // a carriage return inside the value, which no written line can hold
};

// The text of an int field: one integer as the library reads it (as strtol with base 0 does),
// white space around it allowed; the library's own conversions decide, so that a value is bad
// exactly when the library would read another number from it.
ValueIssue CheckInt(const char* pszText);
// The text of a double field: one decimal number as the library reads it (sign, digits with at
// most one point, an optional exponent), white space around it allowed. No NaN, infinity or hex
// float is one, so none reaches a sort or a JSON number.
ValueIssue CheckDouble(const char* pszText);
// The same, and on VALUE_OK the value read in dValue (else it is left alone).
ValueIssue CheckDouble(const char* pszText, double& dValue);
// The text of a string field of nSize bytes, its terminator included. (A text as the tokenizer
// gives it never holds a quote before a separator, so the writer's quotes always bring it back.)
ValueIssue CheckString(const char* pszText, int nSize);
// Any value: VALUE_CR when it holds a carriage return.
ValueIssue CheckLineEnd(const char* pszText);

// A message fragment without a capital, e.g. "is not an integer".
const char* ValueIssueText(ValueIssue nIssue);

// The text written and shown for a value that passed its check: an int as "%d", a double as
// "%.12g", a text as it stands. An empty number stays empty: it is no 0.
std::string CanonicalValue(MemoDbType nType, const std::string& strText);
// Room for the text WrittenNumber may format.
const size_t WRITTEN_NUMBER_ROOM = 32;
// The written form of a checked number's text, as CanonicalValue gives it, without a copy: the
// text itself when it already stands in that form (nothing read or formatted: what a file written
// by fmt or Store holds), else the value formatted into pRoom, WRITTEN_NUMBER_ROOM bytes. pszText
// is zero-terminated and nLen bytes long; the result's length goes to rnLen.
const char* WrittenNumber(MemoDbType nType, const char* pszText, size_t nLen, char* pRoom, size_t& rnLen);
// The text dump shows for a double that passed its check: the shortest decimal that reads back
// as the same double, so that nothing the file gives is lost on the way out, with ".0" after a
// whole number (807.0), so that a reader takes it for a floating number as the field is.
std::string ExactDouble(const std::string& strText);
// True when the written form ("%.12g") of a checked double reads back as another double: the
// file gives more digits than the written form keeps.
bool RoundsWhenWritten(const std::string& strText);
// The same for the value that CheckDouble read from the text.
bool RoundsWhenWritten(double dValue);
// The value as a number, for sorting; a text gives 0.
double NumericValue(MemoDbType nType, const std::string& strText);

// A decimal count nMin to nMax, digits only: false for anything else.
bool ParseCount(const std::string& strText, int nMin, int nMax, int& nOut);

// "1 line", "2 lines": the count and the noun, with an s unless the count is 1.
std::string Plural(long long nCount, const char* pszNoun);

}  // namespace textdb

#endif
