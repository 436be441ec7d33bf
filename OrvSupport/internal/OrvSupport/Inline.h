// What the hot loops of the support layer and the library ask of the compiler's inlining: a
// step built into its loop, or a rare or stack-hungry path kept out of it.
#ifndef ORVSUPPORT_INLINE_H
#define ORVSUPPORT_INLINE_H

#if defined(__GNUC__) || defined(__clang__)
#define ORV_FORCE_INLINE __attribute__((always_inline)) inline
#define ORV_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define ORV_FORCE_INLINE __forceinline
#define ORV_NOINLINE __declspec(noinline)
#else
#define ORV_FORCE_INLINE inline
#define ORV_NOINLINE
#endif

#endif
