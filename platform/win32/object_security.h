// The security descriptor of the kernel objects the receiver shares with
// the virtual camera: the frame section and the frame event.
//
// The camera runs inside whatever program opened it, and some of those run
// sandboxed (in an app container, at low integrity). Objects made with the
// creator's default security cannot be opened from there, so both objects
// are created with an explicit DACL, one list of grants for both:
//
//   the creating user             everything (section / event)
//   SYSTEM                        everything
//   ALL APPLICATION PACKAGES      section: map for reading; event: wait
//
// Nobody else is granted anything. A service account that needs the
// pictures (a camera served from a system service) is one more row of that
// list (object_security.cpp).
//
// Lifetime: owns the descriptor and its ACL; attributes() points into this
// object and is valid while it lives (use it for the one create call).
// Win32 layer only; not shared between threads.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"

namespace quillonex::platform::win32 {

enum class SharedObjectKind { kSection, kEvent };

class SharedObjectSecurity {
 public:
  // Builds the descriptor for one kind of object; the error names the
  // failing call.
  static Result<SharedObjectSecurity, std::string> create(SharedObjectKind kind);

  // For CreateFileMappingW / CreateEventW; not inheritable.
  SECURITY_ATTRIBUTES* attributes();

 private:
  SharedObjectSecurity() = default;

  std::vector<std::byte> acl_;  // heap storage: stays put when this object moves
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace quillonex::platform::win32
