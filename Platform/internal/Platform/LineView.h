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
    // that zero, until the next read, open or close of the file (once TakeBuffer has handed them
    // over, until the caller frees them). rnMark receives the offset of the first byte chMark in
    // the line, or rnLen when there is none ('\n': none is looked for), found in the same pass
    // as the line end. FALSE at the end of the file or with no file open; throws
    // CFileException* on a read error, as ReadString does.
    static BOOL Next(CStdioFile& file, char chMark, char*& rpLine, size_t& rnLen, size_t& rnMark)
    {
        // The usual case, a whole line already in the buffer, inline.
        if (file.m_nBufPos < file.m_nBufEnd && !file.m_bWrite) {
            char* pchStart = file.m_pBuf + file.m_nBufPos;
            char* pchEnd = file.m_pBuf + file.m_nBufEnd;
            char* pchLf = FindLfOrMark(pchStart, pchEnd, chMark);
            char* pchMark = nullptr;
            if (pchLf && *pchLf != '\n') {
                pchMark = pchLf;
                pchLf = FindLf(pchLf + 1, pchEnd);
            }
            if (pchLf) {
                file.m_nBufPos += static_cast<size_t>(pchLf - pchStart) + 1;
                rpLine = pchStart;
                rnLen = static_cast<size_t>(pchLf - pchStart) - (pchLf > pchStart && pchLf[-1] == '\r');
                pchStart[rnLen] = 0;
                // A mark on the CR of the line end is not in the line.
                rnMark = pchMark && static_cast<size_t>(pchMark - pchStart) < rnLen
                             ? static_cast<size_t>(pchMark - pchStart)
                             : rnLen;
                return TRUE;
            }
        }
        // Through locals of its own, so that the caller's stay in registers.
        char* pLine;
        size_t nLen;
        if (!NextRefill(file, pLine, nLen))
            return FALSE;
        const void* pMark = chMark == '\n' ? nullptr : std::memchr(pLine, chMark, nLen);
        rpLine = pLine;
        rnLen = nLen;
        rnMark = pMark ? static_cast<size_t>(static_cast<const char*>(pMark) - pLine) : nLen;
        return TRUE;
    }

    // The first LF in [pch, pchEnd), or null.
    static char* FindLf(char* pch, char* pchEnd) { return FindLfOrMark(pch, pchEnd, '\n'); }

    // The first LF or chMark in [pch, pchEnd), or null.
    static char* FindLfOrMark(char* pch, char* pchEnd, char chMark)
    {
#if defined(__SSE2__)
        const __m128i vLf = _mm_set1_epi8('\n');
        // Broadcast from a register: a byte spilled and read back wider would stall the load.
        const __m128i vMark = _mm_set1_epi32(static_cast<int>(0x01010101u * static_cast<unsigned char>(chMark)));
        for (; pchEnd - pch >= 16; pch += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pch));
            if (const int nMask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, vLf), _mm_cmpeq_epi8(v, vMark))))
                return pch + __builtin_ctz(static_cast<unsigned>(nMask));
        }
#endif
        for (; pch < pchEnd; ++pch)
            if (*pch == '\n' || *pch == chMark)
                return pch;
        return nullptr;
    }

    // Hands the read buffer of a file open for reading over to the caller, who frees it with
    // delete[], and with it every line Next has handed out: their bytes stay where they are. The
    // file keeps its unread bytes in a buffer of its own (none when there are none) and reads on
    // as before. Null when the file holds no buffer. Throws std::bad_alloc, the file unchanged.
    PLATFORM_API static char* TakeBuffer(CStdioFile& file);

private:
    // Every other case: the end of the buffer, a line longer than it, the end of the file.
    PLATFORM_API static BOOL NextRefill(CStdioFile& file, char*& rpLine, size_t& rnLen);
};

#endif
