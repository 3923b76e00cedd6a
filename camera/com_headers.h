// The Windows and COM headers the camera DLLs' shared pieces build against,
// with the macros they need set first: strsafe.h (pulled in by dshow.h in the
// DirectShow camera) would otherwise turn the C string functions used by
// other system headers into errors, and windows.h's min/max macros would
// break the standard library.
#pragma once

#ifndef STRSAFE_NO_DEPRECATE
#define STRSAFE_NO_DEPRECATE
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <windows.h>
#include <objbase.h>
