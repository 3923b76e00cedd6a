// The browser phone: the session serves the camera page and its secure
// WebSocket until Stop. One phone at a time is connected; when its page goes
// away (screen locked, tab closed, Wi-Fi lost) the session says so and waits
// for it again on the same address, so the page's own reconnect finds it.
#include <chrono>

#include <asio/this_coro.hpp>

#include "desktop/session/session_task.h"
#include "platform/log.h"
#include "platform/user_folders.h"
#include "transport/tls_certificate.h"

namespace quillonex::desktop {
namespace {

constexpr char kWaitingText[] = "Waiting for the phone's browser\u2026";

}  // namespace

Result<std::unique_ptr<BrowserServer>, std::string> SessionTask::open_browser_server(const BrowserConnect& browser,
                                                                                     const std::string& client_name) {
  // The one file the receiver keeps: a browser told once to trust the
  // certificate trusts it on every later start.
  const auto file = platform::user_config_folder() / kCertificateFileName;
  bool made = false;
  auto identity = load_or_make_certificate(file, this_pc_certificate_names(), std::chrono::system_clock::now(), &made);
  if (!identity) return unexpected("Phone Browser failed: certificate: " + identity.error());
  const auto logger = log::get("quillonex_desktop");
  logger->info("phone browser: {} certificate {} (SHA-256 {})", made ? "made the" : "using the", file.string(),
               identity->fingerprint_sha256);
  auto tls = tls_server_context(*identity);
  if (!tls) return unexpected("Phone Browser failed: " + tls.error());

  const std::string token = make_pairing_token();  // fresh at every start
  BrowserServerSettings settings{
      .port = browser.port,
      .client_name = client_name,
      .token = token,
      .tls = std::move(*tls),
      .files = embedded_web_files(),
  };
  auto server = BrowserServer::open(environment_.executor, std::move(settings));
  if (!server) {
    return unexpected("Failed to open server on port " + std::to_string(browser.port) + ": " + server.error().detail);
  }
  const std::uint16_t port = (*server)->port();
  const std::string lan_address = local_lan_ip().value_or("127.0.0.1");
  auto pairing = std::make_shared<BrowserPairing>();
  pairing->address = browser_address(lan_address, port, token);
  pairing->local_address = browser_local_address(port, token);
  pairing->port = port;
  pairing->fingerprint_sha256 = identity->fingerprint_sha256;
  pairing->spki_sha256_base64 = identity->spki_sha256_base64;
  if (auto qr = make_qr_code(pairing->address)) {
    pairing->qr = std::move(*qr);
  } else {
    logger->warn("phone browser: {}", qr.error());  // the address is still shown as text
  }
  if (!browser.usb_serial.empty()) {
    pairing->usb_serial = browser.usb_serial;
    if (auto qr = make_qr_code(pairing->local_address)) pairing->local_qr = std::move(*qr);
  }
  write_state([&](SessionState& state) { state.browser_pairing = std::move(pairing); });
  return std::move(*server);
}

// The phone on the cable reaches the page at http://localhost:<port>: its
// loopback port leads to ours. The lease removes the reverse when the task
// ends, however it ends.
asio::awaitable<bool> SessionTask::reverse_over_usb(const std::string& serial, std::uint16_t port) {
  auto reversed = co_await environment_.adb->reverse(serial, port, port, usb_forward_);
  if (stopped()) co_return false;
  if (!reversed) {
    set_failed("ADB reverse failed: " + reversed.error().text());
    write_state([](SessionState& state) { state.browser_pairing.reset(); });
    repaint();
    co_return false;
  }
  log::get("quillonex_desktop")->info("phone browser: offered over USB ({}) on the phone's port {}", serial, port);
  co_return true;
}

asio::awaitable<void> SessionTask::serve_phone_browser(const BrowserConnect& browser, const std::string& client_name) {
  write_state([&](SessionState& state) {
    state.status = StatusConnecting{connecting_message(request_.kind, "")};
    state.status_detail = connecting_message(request_.kind, "");
  });
  repaint();
  auto server = open_browser_server(browser, client_name);
  if (!server) {
    set_failed(std::move(server).error());
    repaint();
    co_return;
  }
  if (!browser.usb_serial.empty() && !co_await reverse_over_usb(browser.usb_serial, (*server)->port())) co_return;
  waits_for_return_ = true;
  bool had_page = false;
  for (;;) {
    // The address (with its token) is in the pairing record, never in a status line or the log.
    const bool reconnecting = request_.reconnect && had_page;
    const std::string message = reconnecting        ? reconnecting_message(request_.kind, "", 1)
                                : lost_connection_ ? *lost_connection_ + " \u2014 " + kWaitingText
                                                   : std::string(kWaitingText);
    log::get("quillonex_desktop")->info("session: {} (port {})", message, (*server)->port());
    show_waiting(message, reconnecting ? 1 : 0);
    auto link = co_await (*server)->next_phone(stop_);
    if (stopped()) co_return;
    if (!link) {
      set_failed("Phone Browser failed: " + link.error().text());
      write_state([](SessionState& state) { state.browser_pairing.reset(); });
      repaint();
      co_return;
    }
    lost_connection_.reset();
    co_await run_connection(std::move(*link), reconnecting);
    if (stopped()) co_return;
    // With the option on, the cameras keep the last picture while the page is away.
    end_connection(/*keep_output=*/request_.reconnect);
    had_page = true;
    if (!lost_connection_) lost_connection_ = "The phone's page went away";
  }
}

}  // namespace quillonex::desktop
