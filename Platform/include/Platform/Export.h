// Export macro of the stand-in platform layer (libOrvPlatform).
#ifndef PLATFORM_EXPORT_H
#define PLATFORM_EXPORT_H

#define PLATFORM_API __attribute__((visibility("default")))

#endif
