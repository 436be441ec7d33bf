// CStdioLineView: the next line of a CStdioFile taken in place, inside the file's read buffer,
// for the library's own line reader. Internal: this header is not installed and no header that
// hosts include names it.
#ifndef PLATFORM_INTERNAL_LINEVIEW_H
#define PLATFORM_INTERNAL_LINEVIEW_H

#include <Platform/StdioFile.h>

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class CStdioLineView {
public:
    // Reads the next line, as ReadString reads it, without copying it: rpLine points at its
    // nLen bytes in the file's buffer, the line end removed and a zero written after them (the
    // line itself may hold zeros). The bytes are the caller's to change, up to and including
    // that zero, until the next read, open or close of the file. FALSE at the end of the file or
    // with no file open; throws CFileException* on a read error, as ReadString does.
    static BOOL Next(CStdioFile& file, char*& rpLine, size_t& rnLen)
    {
        // The usual case, a whole line already in the buffer, inline.
        if (file.m_nBufPos < file.m_nBufEnd && !file.m_bWrite) {
            char* pchStart = file.m_pBuf + file.m_nBufPos;
            char* pchLf = FindLf(pchStart, file.m_pBuf + file.m_nBufEnd);
            if (pchLf) {
                TakeLine(file, pchStart, pchLf);
                rpLine = pchStart;
                rnLen = static_cast<size_t>(pchLf - pchStart) - (pchLf > pchStart && pchLf[-1] == '\r');
                pchStart[rnLen] = 0;
                return TRUE;
            }
        }
        return NextRefill(file, rpLine, rnLen);
    }

    // The first LF in [pch, pchEnd), or null.
    static char* FindLf(char* pch, char* pchEnd)
    {
#if defined(__SSE2__)
        const __m128i vLf = _mm_set1_epi8('\n');
        for (; pchEnd - pch >= 16; pch += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pch));
            if (const int nMask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, vLf)))
                return pch + __builtin_ctz(static_cast<unsigned>(nMask));
        }
        for (; pch < pchEnd; ++pch)
            if (*pch == '\n')
                return pch;
        return nullptr;
#else
        return static_cast<char*>(std::memchr(pch, '\n', static_cast<size_t>(pchEnd - pch)));
#endif
    }

private:
    static void TakeLine(CStdioFile& file, const char* pchStart, const char* pchLf)
    {
        file.m_nBufPos += static_cast<size_t>(pchLf - pchStart) + 1;
    }
    // Every other case: the end of the buffer, a line longer than it, the end of the file.
    PLATFORM_API static BOOL NextRefill(CStdioFile& file, char*& rpLine, size_t& rnLen);
};

#endif
