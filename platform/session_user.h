// The user whose pictures a reader outside that user's logon session shows:
// the session's number and the user's SID in its text form ("S-1-5-21-…").
// The Media Foundation camera's source runs in the Frame Server, a service in
// session 0; it learns both from the attributes the receiver set on the
// virtual camera, makes the section and event for that user
// (SharedMemory/NamedEvent::create_for_session), and the receiver, in its own
// session, publishes into them (open_service_made). A source that learns
// neither reads the console session's section instead. The design is written
// down in platform/win32/object_security.h. A plain value.
#pragma once

#include <cstdint>
#include <string>

namespace quillonex::platform {

struct SessionUser {
  std::uint32_t session = 0;
  std::string sid;
  bool operator==(const SessionUser&) const = default;
};

}  // namespace quillonex::platform
