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
// is one more row of that list (object_security.cpp). The LOCAL SERVICE row
// serves the Frame Server's source when it was not told whose pictures it
// shows (route B below); told, it reads objects of its own (route A).
//
// Across sessions. The Frame Server runs the Media Foundation camera's
// source as LOCAL SERVICE in session 0, while the receiver publishes in the
// user's session, where "Local\Quillonex_SharedFrame_v2" lives in that
// session's own namespace (\Sessions\<id>\BaseNamedObjects). Microsoft's
// kernel object namespace page gives a reader in session 0 no documented name
// for it (the "Session\" prefix is reserved for the system, and the console's
// session is the wrong one behind Remote Desktop or fast user switching), so
// the objects that cross sessions are made in the global namespace, by the
// service side, for one user (route A); the old reading of the console
// session's objects stays for a source that learns no user (route B).
//
// Route A, with the publisher's attributes.
//  1. The receiver, making the virtual camera, sets two attributes of our
//     own on it (IMFVirtualCamera is an IMFAttributes store; setting them
//     needs no administrator, unlike IMFVirtualCamera::AddProperty and
//     AddRegistryEntry, whose reference says so): its session id (UINT32)
//     and its user's SID (string), publisher_attributes.h. The platform sets
//     attributes on the source's activation object before activating it (its
//     reference says so of MF_VIRTUALCAMERA_ASSOCIATED_CAMERA_SOURCES, which
//     it fills when the virtual camera's own attributes ask for it), and the
//     source copies the activation object's attributes into its own store.
//     That the camera's keys of our own reach the activation object that way
//     is not documented: a real Windows 11 must confirm it. Where they do
//     not, the source takes route B.
//  2. The source finds them there (a SID is digits, dashes and an S, or it
//     is not taken) and makes "Global\Quillonex_SharedFrame_v2_S<id>" and
//     "Global\Quillonex_FrameEvent_v2_S<id>" (object_name.h) with the second
//     list of grants, owned by its own account by name:
//
//       the service's own account    everything
//       SYSTEM                       everything
//       the named user               section: read the grants, query, map
//                                    for reading and writing; event: read
//                                    the grants, set, wait
//
//     Creating a file mapping in the global namespace from a session other
//     than session 0 takes SeCreateGlobalPrivilege, which LOCAL SERVICE holds
//     and users do not, so no user can plant a section under that name. An
//     event can be planted; it carries no picture (readers decide on the
//     section's sequence), so the source takes whichever it finds. This
//     source reads these objects only, never the console session's, even
//     while it cannot make them (it logs why and tries again).
//  3. The receiver, while it publishes, looks for the "Global\…_S<own id>"
//     objects about once a second and, once it has them, copies every
//     picture into them through the same writer as into its own section
//     (desktop/publish/frame_publisher.h), and signals their event. It takes
//     each only when its owner is this user, SYSTEM or LOCAL SERVICE and its
//     DACL allows nobody else anything (check_made_for_this_user): a user who
//     set another session's number and their own SID on a camera of their own
//     would have the source make that session's objects for them, and would
//     then read the other user's pictures.
//  4. The session id in the names keeps two users apart (console and Remote
//     Desktop, fast user switching): each user's camera shows that user's
//     phone.
//
// Route B, without them. A source in session 0 whose activation attributes
// name no publisher (either attribute missing or of another type, or a SID
// text that is empty, too long or holds anything but digits, dashes and an S)
// opens the receiver's own objects of the session at the console
// (WTSGetActiveConsoleSessionId) under
// "Session\<console id>\Quillonex_SharedFrame_v2" and the event likewise
// (object_name.h), for reading and waiting only, which the LOCAL SERVICE row
// of the first list allows. So the camera shows the phone of the receiver at
// the console, as before route A: right for the console user; nothing but
// the placeholder while nobody is at the console or the console's receiver
// does not publish; and behind Remote Desktop or fast user switching the
// console user's phone, not that of the user who published the camera (whose
// receiver's pictures the source cannot reach). The reserved prefix is used
// only here, where nothing documented replaces it.
//
// In the user's own session. "Local\" stays the name every reader there uses
// (the DirectShow camera, snapshots, and the Media Foundation camera's source
// when a program in the user's session activates it itself: there is no
// session 0 and no attribute naming a user, so neither route applies).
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
