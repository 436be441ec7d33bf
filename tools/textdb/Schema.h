// The schema of a record file: its separators, comment marker and keyword mode, and per record
// type its keyword, required count, header and typed fields. A schema is itself a record file,
// read by LoadSchema through the engine.
#ifndef TEXTDB_SCHEMA_H
#define TEXTDB_SCHEMA_H

#include <OrvTextDb/MemoDbTypes.h>

#include <string>
#include <vector>

namespace textdb {

// Bounds a schema must stay within, so that a record layout stays small and addressable.
const int SCHEMA_MAX_FIELDS = 65535;             // fields per record type: the library names a field by 16 bits
const int SCHEMA_MAX_STRING = 1024 * 1024;       // bytes of one string field, terminator included
const int SCHEMA_DEFAULT_STRING = 256;           // size of a string field that gives none
const int SCHEMA_MAX_RECORD = 16 * 1024 * 1024;  // bytes of one record, all its fields together

struct SCHEMA_FIELD {
    std::string strName;  // unique within its type
    MemoDbType nType;     // MEMODB_INT, MEMODB_DOUBLE or MEMODB_STRING
    int nSize;            // bytes the field takes in a record (a string's terminator included)
    int nOffset;          // bytes from the start of the record, aligned to the field's type
    int nLine = 0;        // line of the schema that declares the field
};

struct SCHEMA_TYPE {
    std::string strKeyword;  // begins each line of the type; without keywords the type's name
    int nRequired;           // values a line must give at least, 0 to field count
    std::string strHeader;   // written before the type's records; empty or ends in LF
    std::vector<SCHEMA_FIELD> arrFields;
    int nLine;                // line of the schema that declares the type
    int nSeqOffset;           // hidden int: the record's place in the file, from 0
    int nLineOffset;          // hidden int: the line the record was read from
    int nRecSize;             // bytes of one record, a multiple of 8
    bool bAnyValues = false;  // REQUIRED "any": lines carry any number of values, all ignored

    // The field count the engine takes: -1 for a type of any values, else the fields'.
    int FieldCount() const { return bAnyValues ? -1 : static_cast<int>(arrFields.size()); }
    // The field names joined by ", ", for messages that list the valid ones.
    std::string FieldList() const;

    // The descriptors of the visible fields, then (bWithHidden) of the two hidden ints named
    // "#seq" and "#line". The names point into this object: keep it alive and unchanged.
    std::vector<MEMODB_REC> MemoTable(bool bWithHidden) const;
    // Number of the field named strName, or -1.
    int FieldNo(const std::string& strName) const;
};

// How textdb import reads a CSV or TSV table into the schema's record file (the CSV line).
struct SCHEMA_TABLE {
    bool bGiven = false;     // the schema has a CSV line
    char chDelim = ',';      // the table's delimiter: , ; | or tab
    int nHeader = -1;        // 1: the first row is the heading, 0: it is a record, -1: not said
    bool bQuoted = true;     // a cell that begins with a double quote runs to its closing one
    std::string strHeading;  // the checksum of the heading the fields were named from; empty: none
    std::string strComment;  // lines above the first row that begin with it are passed over; empty: none
};

struct SCHEMA {
    SCHEMA_TABLE table;            // the CSV line's dialect
    std::string strSeps = ",";     // separator characters; the first is the one written
    std::string strComment = ";";  // comment marker; empty: none
    bool bKeyword = true;          // lines begin with their type's keyword
    std::vector<SCHEMA_TYPE> arrTypes;

    // Number of the type whose keyword is strKeyword, or -1.
    int TypeNo(const std::string& strKeyword) const;
    // The name people see for type nType: its keyword (or, without keywords, the name the TYPE
    // line gives it), "records" when that is empty.
    std::string TypeName(int nType) const;
    // The type names joined by ", ", for messages that list the valid ones.
    std::string TypeList() const;
};

// Reads the schema file at pszPath: a record file with commas or blanks between values, no
// comment marker, and lines that begin with a keyword:
//   DB, SEPARATORS, COMMENT, KEYWORDS   at most once, before the first TYPE
//   CSV, DELIMITER, HEADER, QUOTE, HEADING, COMMENT   at most once, before the first TYPE: how
//                                       textdb import reads a table (SCHEMA_TABLE)
//   TYPE, KEYWORD, REQUIRED, HEADER     REQUIRED left out or "*": every field; "any": lines
//                                       carry any number of values, all ignored (no FIELD lines)
//   FIELD, NAME, int|double|string, SIZE   a field of the TYPE above; SIZE for strings only
//   #...                                a comment line (its first word starts with #)
// Without keywords (KEYWORDS 0) the KEYWORD of the one TYPE is the type's name.
// On failure returns false with strError holding one line:
// "<pszDisplay>:<line>: <message>" for bad schema content, or "<pszDisplay>: <reason>" when the
// file cannot be read.
bool LoadSchema(const char* pszPath, const char* pszDisplay, SCHEMA& schema, std::string& strError);

// True when the line gives no token once the schema's comment marker has cut it: reading passes
// over such a line.
bool ReadsAsNothing(const SCHEMA& schema, const std::string& strLine);

// Decodes the escapes of a schema text: \n \r \t \\ and \xHH (a double quote is \x22, since a
// raw one before a separator would end the quoted text). False with strError naming the first
// bad escape.
bool DecodeEscapes(const std::string& strText, std::string& strOut, std::string& strError);

// The checksum of a heading row that the CSV line's HEADING holds: 16 lowercase hex digits of
// the 64-bit FNV-1a hash of each cell's byte count in decimal, a colon and the cell's bytes.
std::string HeadingChecksum(const std::vector<std::string>& arrCells);

}  // namespace textdb

#endif
