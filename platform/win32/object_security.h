// The security descriptor of the kernel objects the receiver shares with
// the virtual camera: the frame section and the frame event.
//
// The DirectShow camera runs inside whatever program opened it, and some of
// those run sandboxed (in an app container, at low integrity); the Media
// Foundation camera runs inside the Frame Server, a service. Objects made
// with the creator's default security cannot be opened from there, so both
// objects are created with an explicit DACL, one list of grants for both:
//
//   the creating user             everything (section / event)
//   SYSTEM                        everything
//   ALL APPLICATION PACKAGES      section: map for reading; event: wait
//   LOCAL SERVICE (S-1-5-19)      section: map for reading; event: wait
//
// Nobody else is granted anything. Another account that needs the pictures
// is one more row of that list (object_security.cpp).
//
// Across sessions, today. The Frame Server runs the Media Foundation
// camera's source as LOCAL SERVICE in session 0, while the receiver
// publishes in the user's session, where "Local\Quillonex_SharedFrame_v2"
// lives in that session's own namespace (\Sessions\<id>\BaseNamedObjects).
// A reader in session 0 names the console's session,
// "Session\<id>\Quillonex_SharedFrame_v2" (and the event likewise;
// object_name.h), and opens it for reading and waiting, which the LOCAL
// SERVICE row above allows. Two faults: Microsoft's kernel object namespace
// page reserves the "Session\" prefix for the system, and the console's
// session is the wrong one for a receiver in a Remote Desktop session or
// behind fast user switching.
//
// Across sessions, the documented route (not built yet). It needs no
// administrator: IMFVirtualCamera::AddProperty and AddRegistryEntry do
// (their reference says so), setting attributes on the virtual camera does
// not.
//  1. The receiver, making the virtual camera, sets two attributes of our
//     own on it (IMFVirtualCamera is an IMFAttributes store): its session id
//     (UINT32) and its user's SID (string). The platform sets attributes on
//     the source's activation object before activating it (its reference
//     says so of MF_VIRTUALCAMERA_ASSOCIATED_CAMERA_SOURCES, which it fills
//     when the virtual camera asks for it), and the source copies the
//     activation object's attributes into its own store (mfcam/, held by
//     the conformance test); that the virtual camera's own keys reach the
//     activation object the same way is for a real Windows 11 to confirm.
//  2. The source, in session 0, creates "Global\Quillonex_SharedFrame_v2_S<id>"
//     and "Global\Quillonex_FrameEvent_v2_S<id>" with a descriptor of its
//     own: SYSTEM and LOCAL SERVICE everything, the named user map for
//     reading and writing / modify and wait. Creating a file mapping in the
//     global namespace from outside session 0 takes SeCreateGlobalPrivilege,
//     which services hold by default and users do not, so no user can plant
//     a section under that name first; an event can be planted, so the
//     source takes an existing one only when its owner is LOCAL SERVICE or
//     SYSTEM.
//  3. The receiver, while its virtual camera is published, looks for the
//     "Global\…_S<own id>" objects about once a second and, while they
//     exist, publishes every picture into them exactly as into its own
//     section (the same writer), signalling their event.
//  4. The session id in the names keeps two users apart (console and Remote
//     Desktop, fast user switching); "Local\" stays the name every reader in
//     the user's own session uses (the DirectShow camera, snapshots).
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
  // The receiver's own objects: the grants of the first list above. The
  // error names the failing call.
  static Result<SharedObjectSecurity, std::string> create(SharedObjectKind kind);
  // A service's objects for one user (`user_sid` in text form): the second
  // list above. A SID that does not parse is an error.
  static Result<SharedObjectSecurity, std::string> create_for_user(SharedObjectKind kind, const std::string& user_sid);

  // For CreateFileMappingW / CreateEventW; not inheritable.
  SECURITY_ATTRIBUTES* attributes();

 private:
  struct Grant {
    std::vector<std::byte> sid;
    DWORD section_access;
    DWORD event_access;
  };
  SharedObjectSecurity() = default;
  static Result<SharedObjectSecurity, std::string> from_grants(SharedObjectKind kind, std::vector<Grant> grants);

  std::vector<std::byte> acl_;    // heap storage: stays put when this object moves
  std::vector<std::byte> owner_;  // the owner's SID where one is named; likewise
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// This process's user SID in text form; the error names the failing call.
Result<std::string, std::string> current_user_sid_text();

// Whether the receiver may publish into `object`, a section or event a
// service made for this user: its owner is this account, SYSTEM or LOCAL
// SERVICE (a service names itself as the owner of what it makes for a user),
// and its DACL allows nobody else anything. The error says what is wrong.
Status<std::string> check_made_for_this_user(HANDLE object);

}  // namespace quillonex::platform::win32
