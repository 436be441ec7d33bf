// A growing buffer of bytes written through a pointer: its new room is not cleared first, as a
// string's or a vector's would be, so that a hot path pays only for the bytes it copies in.
// Internal to the library and the tool.
#ifndef ORVSUPPORT_BYTEBUFFER_H
#define ORVSUPPORT_BYTEBUFFER_H

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace orvbuf {

class CByteBuffer {
public:
    // nFirst: the room taken at the first growth, at the least.
    explicit CByteBuffer(size_t nFirst = 0) : m_nFirst(nFirst) {}

    size_t size() const { return m_nSize; }
    bool empty() const { return m_nSize == 0; }
    const char* data() const { return m_pBuf.get(); }
    void clear() { m_nSize = 0; }
    void resize(size_t nSize) { m_nSize = nSize; }  // only ever shrinks
    // Room for nCount more bytes; the bytes written there count once End is called.
    char* Room(size_t nCount)
    {
        if (nCount > m_nCap - m_nSize)
            Grow(nCount);
        return m_pBuf.get() + m_nSize;
    }
    void End(char* pEnd) { m_nSize = static_cast<size_t>(pEnd - m_pBuf.get()); }
    // nCount more bytes at the end, counted now, to be written by the caller.
    char* Extend(size_t nCount)
    {
        char* p = Room(nCount);
        m_nSize += nCount;
        return p;
    }
    void append(const char* pch, size_t nCount)
    {
        char* p = Room(nCount);
        if (nCount)
            std::memcpy(p, pch, nCount);
        m_nSize += nCount;
    }
    CByteBuffer& operator+=(char ch)
    {
        *Room(1) = ch;
        ++m_nSize;
        return *this;
    }
    CByteBuffer& operator+=(const std::string& str)
    {
        append(str.data(), str.size());
        return *this;
    }
    // Whether str stands in the bytes from nFrom on.
    bool Holds(const std::string& str, size_t nFrom) const
    {
        return std::string_view(data() + nFrom, m_nSize - nFrom).find(str) != std::string_view::npos;
    }

private:
    void Grow(size_t nCount)
    {
        size_t nCap = m_nCap ? 2 * m_nCap : (m_nFirst > 2 * nCount ? m_nFirst : 2 * nCount);
        while (nCap - m_nSize < nCount)
            nCap *= 2;
        std::unique_ptr<char[]> pNew(new char[nCap]);
        if (m_nSize)
            std::memcpy(pNew.get(), m_pBuf.get(), m_nSize);
        m_pBuf = std::move(pNew);
        m_nCap = nCap;
    }

    std::unique_ptr<char[]> m_pBuf;
    size_t m_nSize = 0;
    size_t m_nCap = 0;
    size_t m_nFirst;
};

}  // namespace orvbuf

#endif
