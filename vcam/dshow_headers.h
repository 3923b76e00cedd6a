// The Windows, COM and DirectShow headers the DirectShow camera builds
// against, after the shared set (camera/com_headers.h), which fixes the
// macros the system headers need.
#pragma once

#include "camera/com_headers.h"

#include <dshow.h>
#include <dvdmedia.h>
#include <ks.h>
#include <ksmedia.h>
