// The class the DLL serves: an activation object (IMFActivate) for the
// media source. The Frame Server creates it from the CLSID the receiver
// named when it made the virtual camera, sets attributes on it (the device's
// symbolic link, and those the receiver set on the virtual camera), then
// asks ActivateObject for the source; a client in the same process can do
// the same. The attributes live in a Media Foundation attribute store this
// object owns, and a new source starts with a copy of them. The same source
// is handed out until it is shut down (by whoever activated it: this object's
// ShutdownObject and DetachObject are not implemented, as the Frame Server
// expects); the next activation then makes a new one.
//
// Free-threaded; one lock guards the source pointer.
#pragma once

#include "mfcam/mf_headers.h"

namespace quillonex::mfcam {

// For the class factory: a new activation object's QueryInterface(iid, out).
HRESULT create_activate(REFIID iid, void** out);

}  // namespace quillonex::mfcam
