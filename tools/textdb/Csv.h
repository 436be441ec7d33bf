// Reading RFC 4180 CSV, and TSV as dump writes it: records of fields split at the delimiter, a
// field that begins with a double quote running to its closing quote (delimiters, line ends and
// doubled quotes inside it), records ending at LF, CR LF or a lone CR outside quotes (each of
// which counts as a line).
// Memory: the record being read, at its real length.
#ifndef TEXTDB_CSV_H
#define TEXTDB_CSV_H

#include "DataDb.h"

#include <string>
#include <vector>

namespace textdb {

class CCsvReader {
public:
    // bQuoted false: a double quote is a character like any other, and a record is one line.
    explicit CCsvReader(char chDelim, bool bQuoted = true) : m_chDelim(chDelim), m_bQuoted(bQuoted) {}

    // False with the system's reason.
    bool Open(const std::string& strPath, std::string& strWhy) { return m_Raw.Open(strPath, strWhy); }
    // Lines before the first record that begin with strMarker are comment lines: passed over,
    // and kept for Comments(). Empty: none are. Call before the first Next.
    void SkipComments(const std::string& strMarker) { m_strCommentMarker = strMarker; }
    // The comment lines passed over so far, each without its line end.
    const std::vector<std::string>& Comments() const { return m_arrComments; }
    // The next record: false at the end of the file or after a read error (Errno() says which).
    bool Next();
    int Line() const { return m_nLine; }  // the line the record begins on, from 1
    const std::vector<std::string>& Fields() const { return m_arrFields; }
    // What is wrong with the record read last (a quote never closed, text after a closing
    // quote); empty when nothing is.
    const std::string& Problem() const { return m_strProblem; }
    // True when the file began with a UTF-8 byte-order mark, which is not part of the first field.
    bool HadBom() const { return m_bBom; }
    int Errno() const { return m_Raw.Errno(); }
    // The bytes of the file taken so far: for progress.
    unsigned long long BytesRead() const { return m_Raw.BytesRead(); }

private:
    char m_chDelim;
    bool m_bQuoted;
    CRawLines m_Raw;
    int m_nLine = 0;
    int m_nCrLines = 0;    // lines ended by a lone CR so far
    bool m_bRest = false;  // m_strRest holds the text after a lone CR, still to be read
    std::string m_strRest;
    bool m_bBom = false;
    std::string m_strCommentMarker;
    bool m_bRecordSeen = false;  // a line that is no comment line has been read
    std::vector<std::string> m_arrComments;
    std::vector<std::string> m_arrFields;
    std::string m_strProblem;
};

// Splits one line as CCsvReader splits a record that the line holds whole: false when a quote
// is not closed on it.
bool SplitCsvLine(const std::string& strLine, char chDelim, std::vector<std::string>& arrFields,
                  std::string& strProblem, bool bQuoted = true);

}  // namespace textdb

#endif
