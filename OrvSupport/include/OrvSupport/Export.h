// Export macro of the support library (libOrvSupport).
#ifndef ORVSUPPORT_EXPORT_H
#define ORVSUPPORT_EXPORT_H

#define ORVSUPPORT_API __attribute__((visibility("default")))

#endif
