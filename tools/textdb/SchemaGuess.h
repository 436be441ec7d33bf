// The guess of textdb schema: a starting schema read off a sample file, one that keeps its
// values. Either a record file (comment marker, separators, keywords, typed fields) or a CSV or
// TSV table for textdb import (its heading row giving the field names).
#ifndef TEXTDB_SCHEMAGUESS_H
#define TEXTDB_SCHEMAGUESS_H

#include "Io.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace textdb {

struct GUESS {
    std::string strSchema;   // the schema text
    bool bTable = false;     // a CSV or TSV table, for textdb import
    char chDelim = ',';      // the table's delimiter
    bool bHeader = false;    // the table's first row names the columns
    bool bQuoted = true;     // the table's cells may be quoted
    bool bBom = false;       // the file begins with a UTF-8 byte-order mark
    int nProblemLine = 0;    // on failure: the line of the first cell no record file holds; 0: none
    std::string strProblem;  // and what about it
};

// bHeader, bNoHeader: --header and --no-header. False with nStatus set after a message; for a
// table with a cell that no record file can hold, the message names its line and cell.
bool GuessSchema(const INPUT& input, bool bHeader, bool bNoHeader, GUESS& guess, int& nStatus);

// Field names from the cells of a heading: letters, digits and _ kept, runs of anything else one
// _, a name that starts with a digit prefixed with F, an empty one F<n>, a repeated one given _2,
// _3, ...; nFields names in all. In time linear in the heading.
std::vector<std::string> MendNames(const std::vector<std::string>& arrHeads, size_t nFields);

// The same one cell at a time, for a caller that may stop early: Next gives the name of the
// next cell, unique among those given before. Not thread-safe.
class CNameMender {
public:
    std::string Next(const std::string& strHead);

private:
    size_t m_nNames = 0;
    std::unordered_set<std::string> m_setTaken;
    std::unordered_map<std::string, int> m_mapNextCopy;
};

// True when the text is a number written as a host reads it back: decimal, no sign but a minus,
// no leading zero (010 would be octal 8, 007.5 a code), and for an int no point or exponent.
bool PlainInt(const std::string& strText);
bool PlainDouble(const std::string& strText);

}  // namespace textdb

#endif
