// What the sorting engines ask of the compiler's inlining: comparisons built into the loops,
// rare paths and stack-hungry steps kept out of them.
#ifndef ORVTEXTDB_SORTINLINE_H
#define ORVTEXTDB_SORTINLINE_H

#if defined(__GNUC__)
#define ORVSORT_INLINE __attribute__((always_inline)) inline
#define ORVSORT_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define ORVSORT_INLINE __forceinline
#define ORVSORT_NOINLINE __declspec(noinline)
#else
#define ORVSORT_INLINE inline
#define ORVSORT_NOINLINE
#endif

#endif
