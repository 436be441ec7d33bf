// Helpers for the fuzz targets: a reader that takes typed values off the front of the fuzz input,
// a check that stops the run with a message, and the scratch directory (a testutil::CTempDir)
// for the files the targets write, removed when the process ends. Files are read and written,
// and ProgramError reports counted, with the test suite's own helpers (testutil/TestUtil.h).
#ifndef FUZZ_FUZZSUPPORT_H
#define FUZZ_FUZZSUPPORT_H

#include <OrvTextDb/MemoDb.h>

#include <testutil/TestUtil.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Stops the run when cond is false: libFuzzer then keeps the input that did it.
#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                              \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

namespace fuzz {

// Hands out the fuzz input piece by piece; once it is used up every value is 0 or empty.
class CFuzzInput {
public:
    CFuzzInput(const uint8_t* pData, size_t nSize) : m_pData(pData), m_nLeft(nSize) {}

    uint8_t Byte()
    {
        if (!m_nLeft)
            return 0;
        --m_nLeft;
        return *m_pData++;
    }
    bool Bool() { return Byte() & 1; }
    // A value from nLow to nHigh, both included (nLow <= nHigh, a range of at most 65536).
    int Range(int nLow, int nHigh)
    {
        unsigned nSpan = static_cast<unsigned>(nHigh - nLow) + 1;
        unsigned nRaw = Byte();
        if (nSpan > 256)
            nRaw = nRaw << 8 | Byte();
        return nLow + static_cast<int>(nRaw % nSpan);
    }
    int32_t Int32() { return Bits<int32_t, uint32_t>(); }
    double Double() { return Bits<double, uint64_t>(); }
    // Up to nMax bytes, any value NUL included.
    std::string Bytes(size_t nMax)
    {
        size_t n = nMax < m_nLeft ? nMax : m_nLeft;
        std::string str(reinterpret_cast<const char*>(m_pData), n);
        m_pData += n;
        m_nLeft -= n;
        return str;
    }
    // A length byte, then up to that many bytes (at most nMax).
    std::string Text(size_t nMax) { return Bytes(Range(0, static_cast<int>(nMax))); }
    std::string Rest() { return Bytes(m_nLeft); }
    size_t Left() const { return m_nLeft; }

private:
    // A value of type T whose bits are the next sizeof(T) bytes, most significant first (UBits:
    // the unsigned integer of that size).
    template <typename T, typename UBits>
    T Bits()
    {
        static_assert(sizeof(T) == sizeof(UBits), "UBits must be as wide as T");
        UBits n = 0;
        for (size_t i = 0; i < sizeof n; ++i)
            n = static_cast<UBits>(n << 8 | Byte());
        T value;
        std::memcpy(&value, &n, sizeof value);
        return value;
    }

    const uint8_t* m_pData;
    size_t m_nLeft;
};

// The bytes a field covers in a record: nUntyped for a field of no known type.
inline int FieldWidth(const MEMODB_REC& rec, int nUntyped)
{
    switch (rec.nType) {
    case MEMODB_INT:
        return 4;
    case MEMODB_DOUBLE:
        return 8;
    case MEMODB_STRING:
        return rec.nSize;
    default:
        return nUntyped;
    }
}

// The tokenizer's rules as the targets predict them: blanks, separators, and a quote that the
// tokenizer would take as the end of a quoted item (one followed, after blanks that are no
// separators, by a separator).
inline bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

inline bool InSeps(const std::string& strSeps, char ch) { return ch != '\0' && strSeps.find(ch) != std::string::npos; }

inline bool QuoteEndsEarly(const std::string& strItem, const std::string& strSeps, char chQuote)
{
    for (size_t i = 0; i < strItem.size(); ++i) {
        if (strItem[i] != chQuote)
            continue;
        size_t j = i + 1;
        while (j < strItem.size() && IsBlank(strItem[j]) && !InSeps(strSeps, strItem[j]))
            ++j;
        if (j < strItem.size() && InSeps(strSeps, strItem[j]))
            return true;
    }
    return false;
}

// This process's scratch directory for the files the targets write, in memory when it can be;
// removed with everything in it when the process ends.
inline testutil::CTempDir& ScratchDir()
{
    static testutil::CTempDir s_dir(true);
    return s_dir;
}

}  // namespace fuzz

#endif
