// Whether a listening socket asks to share its port with connections that an
// earlier listener left closing (TCP's TIME_WAIT, up to a minute or two after
// the side that closed first). Without it, a server stopped after serving a
// phone could not listen on the same port again until they were gone.
// POSIX: yes (SO_REUSEADDR there only admits the closing connections).
// Windows: no — there the same option lets another program's socket bind the
// port beside ours, and its bind already admits closing connections.
#pragma once

namespace quillonex::platform {

bool listener_shares_port_with_closing_connections();

}  // namespace quillonex::platform
