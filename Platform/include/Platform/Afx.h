// Everything of the stand-in platform layer that the library and its hosts use.
#ifndef PLATFORM_AFX_H
#define PLATFORM_AFX_H

#include <Platform/Array.h>
#include <Platform/MessageBox.h>
#include <Platform/Object.h>
#include <Platform/StdioFile.h>
#include <Platform/String.h>
#include <Platform/Types.h>

#endif
