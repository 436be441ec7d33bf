// Export macro of the stand-in platform layer (libOrvPlatform).
#ifndef PLATFORM_EXPORT_H
#define PLATFORM_EXPORT_H

// On Windows the DLL exports what it marks and everyone else imports it; the build of the DLL
// itself defines PLATFORM_BUILDING_DLL.
#if defined(_WIN32)
#if defined(PLATFORM_BUILDING_DLL)
#define PLATFORM_API __declspec(dllexport)
#else
#define PLATFORM_API __declspec(dllimport)
#endif
#else
#define PLATFORM_API __attribute__((visibility("default")))
#endif

#endif
