// Counts heap allocations through a replaced global operator new. Include it in exactly one
// source file of an executable of its own. AddressSanitizer brings its own allocator: under it
// ALLOCCOUNT_OFF is defined, nothing is replaced and the tests that count must skip.
#ifndef TESTS_ALLOCCOUNT_H
#define TESTS_ALLOCCOUNT_H

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ALLOCCOUNT_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ALLOCCOUNT_OFF 1
#endif
#endif

namespace testutil {

inline bool g_bAllocCounting = false;
inline long g_nAllocs = 0;  // allocations while g_bAllocCounting is set

// Counts the allocations made while it lives.
class CAllocCount {
public:
    CAllocCount()
    {
        g_nAllocs = 0;
        g_bAllocCounting = true;
    }
    ~CAllocCount() { g_bAllocCounting = false; }
    CAllocCount(const CAllocCount&) = delete;
    CAllocCount& operator=(const CAllocCount&) = delete;
    long Allocs() const { return g_nAllocs; }
};

}  // namespace testutil

#ifndef ALLOCCOUNT_OFF
// Every block comes from malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t nSize)
{
    if (testutil::g_bAllocCounting)
        ++testutil::g_nAllocs;
    if (void* p = std::malloc(nSize ? nSize : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t nSize) { return operator new(nSize); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

#endif
