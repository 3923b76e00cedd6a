// The session's Public path: the relay join of transport/public_net, turned
// into the session's texts, and the relay's messages on an established
// relay link. Used by the session task only (session_connect.cpp and
// session_loop.cpp), on the run time's worker thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/result.h"
#include "desktop/session/connect_request.h"
#include "desktop/session/reconnect.h"
#include "transport/direct.h"
#include "transport/transport_error.h"

namespace quillonex::desktop {

// Joins the room. A failure carries "Public Network failed: {error}", or
// nothing when the stop flag ended the wait (the window has reset the state).
asio::awaitable<Result<EstablishedLink, std::optional<AttemptFailure>>> connect_public(const PublicConnect& request,
                                                                                  const std::string& client_name,
                                                                                  std::shared_ptr<std::atomic<bool>> stop);

// On a Public session, the error that ends the connection when `frame` is
// the relay's PeerDisconnected or Error message (a relay that keeps the
// socket open after the phone left would otherwise leave a frozen picture).
// Nothing on every other path and for every other frame.
std::optional<TransportError> relay_ending(const ConnectKind& kind, const StreamFrame& frame);

}  // namespace quillonex::desktop
