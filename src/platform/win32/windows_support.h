// The one header that brings in the Windows API.
#ifndef DETPROXY_PLATFORM_WIN32_WINDOWS_SUPPORT_H
#define DETPROXY_PLATFORM_WIN32_WINDOWS_SUPPORT_H

#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#  define NOMINMAX
#endif
#ifndef _WIN32_WINNT
#  define _WIN32_WINNT 0x0601
#endif
#include <windows.h>

#endif
