// The class factory of the filter class: creates filters for COM and keeps
// the DLL loaded while a program holds a LockServer lock. Free-threaded; one
// factory object per DllGetClassObject call, living until its last Release.
#pragma once

#include "vcam/dshow_headers.h"

namespace quillonex::vcam {

// Creates a factory and returns its QueryInterface(iid, out) result.
HRESULT create_class_factory(REFIID iid, void** out);

}  // namespace quillonex::vcam
