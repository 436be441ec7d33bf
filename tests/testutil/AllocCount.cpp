// The counting replacements of the C library's allocation functions behind AllocCount.h.
#include "AllocCount.h"

#include <cstddef>

namespace {
// Plain variables: counting runs on one thread only, and a lock-prefixed add in every
// allocation would slow the benchmark baselines that allocate the most.
bool g_bCounting = false;
uint64_t g_nAllocs = 0;
}  // namespace

#ifndef ALLOCCOUNT_OFF
extern "C" {
void* __libc_malloc(size_t nSize);
void* __libc_calloc(size_t nCount, size_t nSize);
void* __libc_realloc(void* p, size_t nSize);

void* malloc(size_t nSize)
{
    if (g_bCounting)
        ++g_nAllocs;
    return __libc_malloc(nSize);
}

void* calloc(size_t nCount, size_t nSize)
{
    if (g_bCounting)
        ++g_nAllocs;
    return __libc_calloc(nCount, nSize);
}

void* realloc(void* p, size_t nSize)
{
    if (g_bCounting)
        ++g_nAllocs;
    return __libc_realloc(p, nSize);
}
}
#endif

namespace testutil {

void StartAllocCount()
{
    g_nAllocs = 0;
    g_bCounting = true;
}

uint64_t StopAllocCount()
{
    g_bCounting = false;
    return g_nAllocs;
}

uint64_t AllocCountNow() { return g_nAllocs; }

}  // namespace testutil
