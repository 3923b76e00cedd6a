// The class factory of a camera DLL's one class: creates its objects for COM
// and keeps the DLL loaded while a program holds a LockServer lock.
// Free-threaded; one factory object per DllGetClassObject call, living until
// its last Release.
#pragma once

#include "camera/com_headers.h"

namespace quillonex::camera {

// Makes a new object of the class and returns its QueryInterface(iid, out)
// result (the filter, the media source's activation object).
using MakeInstance = HRESULT (*)(REFIID iid, void** out);

// Creates a factory whose CreateInstance calls `create` and returns its
// QueryInterface(iid, out) result.
HRESULT create_class_factory(MakeInstance create, REFIID iid, void** out);

}  // namespace quillonex::camera
