// How the textdb tool shows record texts: as JSON strings, CSV fields, and as cells of a table
// on a terminal.
#ifndef TEXTDB_TEXT_H
#define TEXTDB_TEXT_H

#include <cstddef>
#include <string>

namespace textdb {

// Length in bytes of the well-formed UTF-8 sequence at p (at most nLen bytes available), or 0
// when the bytes there are not one: overlong forms, surrogates and code points beyond U+10FFFF
// are not well formed.
size_t Utf8SequenceLength(const unsigned char* p, size_t nLen);

// Appends the bytes as a JSON string, quotes included. Well-formed UTF-8 is kept; quote and
// backslash are escaped, control characters become \n, \t, \r or \u00XX, and every byte XX
// (80 to FF) that is not part of well-formed UTF-8 becomes \udcXX, a lone low surrogate. No
// well-formed UTF-8 gives a surrogate, so two different byte strings never give one JSON string,
// and a reader gets the bytes back by encoding the text with surrogates escaped (Python's
// "surrogateescape").
void AppendJsonString(std::string& strOut, const std::string& strBytes);

// Appends the value as one field of a CSV (chDelim ',') or TSV (chDelim '\t') row: between
// double quotes, its quotes doubled, when it holds the delimiter, a quote, CR or LF (RFC 4180);
// as it stands otherwise.
void AppendDelimitedField(std::string& strOut, const std::string& strValue, char chDelim);

// Columns the cell takes: its UTF-8 lead bytes and other bytes counted, continuation bytes not.
size_t CellWidth(const std::string& strCell);

// The text with control characters (and DEL) as \xHH, so that nothing reaches a terminal as a
// command; other bytes as they are. For table cells and messages.
std::string Printable(const std::string& strBytes);

}  // namespace textdb

#endif
