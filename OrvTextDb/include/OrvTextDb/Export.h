// Export macro of the library (libOrvTextDb): only what it marks is visible to hosts.
#ifndef ORVTEXTDB_EXPORT_H
#define ORVTEXTDB_EXPORT_H

// On Windows the DLL exports what it marks and everyone else imports it; the build of the DLL
// itself defines ORVTEXTDB_BUILDING_DLL.
#if defined(_WIN32)
#if defined(ORVTEXTDB_BUILDING_DLL)
#define ORVTEXTDB_API __declspec(dllexport)
#else
#define ORVTEXTDB_API __declspec(dllimport)
#endif
#else
#define ORVTEXTDB_API __attribute__((visibility("default")))
#endif

#endif
