/*
 * Plays the browser's side of one link: parses the address, opens the WebSocket, wraps it as a
 * frame transport and hands it to serve_desktop, which does the streaming. A failure in either of
 * the first two steps is logged and ends with 1.
 */
#include "browser_role.h"

#include <cstdio>

#include "phone_session.h"
#include "platform/log.h"
#include "transport/websocket_client.h"

namespace quillonex::phone_sim {

asio::awaitable<int> open_page_as_phone(BrowserRoleOptions browser, const SimOptions& options, StopSignal& stop) {
  const auto logger = log::get("quillonex_phone_sim");
  auto address = parse_browser_address(browser.address);
  if (!address) {
    logger->error("not a browser address: {} (expected https://HOST:PORT/#TOKEN)", browser.address);
    co_return 1;
  }
  WebSocketClientOptions client{.pinned_fingerprint = browser.fingerprint, .token_override = std::nullopt};
  auto socket = co_await connect_browser_websocket(*address, std::move(client));
  if (!socket) {
    logger->error("cannot open the stream of {}:{}: {}", address->host, address->port, socket.error().text());
    co_return 1;
  }
  std::printf("stream open to %s:%u\n", address->host.c_str(), static_cast<unsigned>(address->port));
  std::fflush(stdout);
  // The copy leaves the caller's options untouched and lives in the coroutine's frame, so it stays
  // valid while serve_desktop is awaited.
  SimOptions as_page = options;
  as_page.e2ee = false;  // a page answers supports_e2ee false
  co_await serve_desktop(websocket_frame_transport(std::move(*socket)), as_page, stop);
  co_return 0;
}

}  // namespace quillonex::phone_sim
