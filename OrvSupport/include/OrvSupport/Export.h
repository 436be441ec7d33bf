// Export macro of the support library (libOrvSupport).
#ifndef ORVSUPPORT_EXPORT_H
#define ORVSUPPORT_EXPORT_H

// On Windows the DLL exports what it marks and everyone else imports it; the build of the DLL
// itself defines ORVSUPPORT_BUILDING_DLL.
#if defined(_WIN32)
#if defined(ORVSUPPORT_BUILDING_DLL)
#define ORVSUPPORT_API __declspec(dllexport)
#else
#define ORVSUPPORT_API __declspec(dllimport)
#endif
#else
#define ORVSUPPORT_API __attribute__((visibility("default")))
#endif

#endif
