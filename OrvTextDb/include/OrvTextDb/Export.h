// Export macro of the library (libOrvTextDb): only what it marks is visible to hosts.
#ifndef ORVTEXTDB_EXPORT_H
#define ORVTEXTDB_EXPORT_H

#define ORVTEXTDB_API __attribute__((visibility("default")))

#endif
