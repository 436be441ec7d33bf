// The tokens of a line that no reader of the library has read (the schema guess has no schema
// yet), split by the library's own template, without a string per token: a line of millions of
// values costs no more than the line. Lines the library reads are taken from it (ReaderLine.h).
#ifndef TEXTDB_LINETOKENS_H
#define TEXTDB_LINETOKENS_H

#include <OrvSupport/TokSplit.h>

#include <string>

namespace textdb {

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
    toksplit::CSepChoice(strSeps.c_str()).Split(sink, p, '"');
    strLine[nCut] = chKept;
}

}  // namespace textdb

#endif
