// Counts heap allocations, for tests and benchmarks alike: malloc, calloc and realloc are
// replaced by counting forwards to the C library's own, and every operator new of the C++
// library allocates through malloc. Link OrvAllocCount into an executable of its own (the
// replacement is process-wide); counting runs on one thread. AddressSanitizer brings its own
// allocator: under it ALLOCCOUNT_OFF is defined, nothing is replaced, every count stays 0 and
// the tests that count must skip. The same holds on Windows.
#ifndef TESTS_ALLOCCOUNT_H
#define TESTS_ALLOCCOUNT_H

#include <cstdint>

// On Windows every DLL allocates through the C runtime's own malloc, which no executable replaces.
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
#define ALLOCCOUNT_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ALLOCCOUNT_OFF 1
#endif
#endif

namespace testutil {

// Starts counting from 0.
void StartAllocCount();
// Stops counting and gives the allocations made since StartAllocCount.
uint64_t StopAllocCount();
// The allocations counted so far, counting going on.
uint64_t AllocCountNow();

// Counts the allocations made while it lives.
class CAllocCount {
public:
    CAllocCount() { StartAllocCount(); }
    ~CAllocCount() { StopAllocCount(); }
    CAllocCount(const CAllocCount&) = delete;
    CAllocCount& operator=(const CAllocCount&) = delete;
    long Allocs() const { return static_cast<long>(AllocCountNow()); }
};

}  // namespace testutil

#endif
