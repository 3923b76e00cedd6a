// The Windows, COM and DirectShow headers the DLL builds against, included
// in the one order that works: dshow.h pulls in strsafe.h, whose deprecation
// macros would otherwise turn the C string functions used by other system
// headers into errors.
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
#include <dshow.h>
#include <dvdmedia.h>
#include <ks.h>
#include <ksmedia.h>
