// Heap allocation counting for the benchmark binary: malloc, calloc and realloc (and so every
// operator new of the C++ library) are replaced by counting forwards to the C library's own.
// Counting is off unless a benchmark switches it on around the code it measures, which must then
// run on one thread.
#ifndef ORVTEXTDB_BENCH_ALLOCCOUNT_H
#define ORVTEXTDB_BENCH_ALLOCCOUNT_H

#include <cstdint>

// Starts counting from 0.
void StartAllocCount();
// Stops counting and gives the allocations made since StartAllocCount.
uint64_t StopAllocCount();
// The allocations counted so far, counting going on.
uint64_t AllocCountNow();

#endif
