// Basic types and constants that the platform's classes use in their signatures.
#ifndef PLATFORM_TYPES_H
#define PLATFORM_TYPES_H

typedef int BOOL;  // a truth value held in a 32-bit int: nonzero is true

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Message box types and results (only those the library and its hosts use).
#define MB_OK 0x00000000u
#define MB_ICONEXCLAMATION 0x00000030u
#define IDOK 1

#endif
