#include "platform/listening_port.h"

namespace quillonex::platform {

bool listener_shares_port_with_closing_connections() { return false; }

}  // namespace quillonex::platform
