// The tokens of a line as the library's own reader splits it, through the library's splitting
// template, without a string per token: a line of millions of values costs no more than the line.
#ifndef TEXTDB_LINETOKENS_H
#define TEXTDB_LINETOKENS_H

#include <OrvSupport/TokSplit.h>

#include <string>

namespace textdb {

// The length of the line that reading takes: up to the comment marker (empty: none) or a NUL.
inline size_t CutLength(const std::string& strLine, const std::string& strComment)
{
    size_t nCut = strLine.find('\0');
    if (nCut == std::string::npos)
        nCut = strLine.size();
    if (!strComment.empty()) {
        const size_t nComment = strLine.find(strComment);
        if (nComment < nCut)
            nCut = nComment;
    }
    return nCut;
}

// Calls fn(pBegin, nLen) for each token of the first nCut bytes of strLine, in order, as
// CTokString with these separators (and the double quote) splits them. The byte at nCut is
// set to NUL while the line is split and put back after.
template <class FN>
void EachToken(std::string& strLine, size_t nCut, const std::string& strSeps, FN&& fn)
{
    struct SINK {
        FN& fn;
        void Add(const unsigned char* pBegin, const unsigned char* pEnd)
        {
            fn(reinterpret_cast<const char*>(pBegin), static_cast<size_t>(pEnd - pBegin));
        }
    } sink{fn};
    const char chKept = strLine[nCut];  // the terminator when nCut is the size
    strLine[nCut] = '\0';
    const unsigned char* p = reinterpret_cast<const unsigned char*>(strLine.c_str());
    if (toksplit::IsSingleSep(strSeps.c_str())) {
        toksplit::Split(sink, p, toksplit::CSingleSep(static_cast<unsigned char>(strSeps[0])), '"');
    } else {
        toksplit::TOKTABLE table;
        toksplit::BuildTable(table, strSeps.c_str());
        toksplit::Split(sink, p, toksplit::CTableSeps(table.arrCls), '"');
    }
    strLine[nCut] = chKept;
}

}  // namespace textdb

#endif
