// The phone simulator as the phone's browser: it opens the secure WebSocket
// of a receiver's browser-phone server at the address the receiver printed
// ("https://HOST:PORT/#TOKEN", or "http://localhost:PORT/#TOKEN" as over
// USB), then answers the desktop's Hello and streams exactly as on any other
// link, one stream frame per binary message, unencrypted (a page does not
// encrypt; TLS protects the link).
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "sim_options.h"
#include "stop_signal.h"

namespace quillonex::phone_sim {

struct BrowserRoleOptions {
  std::string address;
  std::string fingerprint;  // "AB:CD:...": the certificate must have it (empty: any)
};

// The exit code: 0 after a desktop was served, 1 when the address could not
// be opened or the server refused the WebSocket.
asio::awaitable<int> open_page_as_phone(BrowserRoleOptions browser, const SimOptions& options, StopSignal& stop);

}  // namespace quillonex::phone_sim
