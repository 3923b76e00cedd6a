// The phone's side of the opening exchange: the desktop speaks first with
// Hello; the phone answers with exactly one HelloAck carrying a fresh X25519
// public key and its supports_e2ee choice. When both sides chose encryption
// the phone derives the same keys as the desktop with the directions
// reversed (it seals with the phone->desktop key, with its own counter).
// The ephemeral secret is wiped when the exchange ends.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "protocol/hello.h"
#include "base/result.h"
#include "sim_options.h"
#include "transport/crypto.h"
#include "transport/frame_transport.h"
#include "transport/transport_error.h"

namespace quillonex::phone_sim {

struct PhoneHandshake {
  SessionHello desktop_hello;
  std::shared_ptr<SessionCipher> cipher;  // set when both sides chose encryption
};

// Reads the desktop's Hello and answers it. Any other first frame is a
// Handshake error ("expected Hello, got {type}"); a malformed desktop key
// is a Crypto error.
asio::awaitable<Result<PhoneHandshake, TransportError>> answer_handshake(asio::ip::tcp::socket& socket,
                                                                        const SimOptions& options);
// The same over any frame transport (the browser phone's WebSocket).
asio::awaitable<Result<PhoneHandshake, TransportError>> answer_handshake(FrameTransport& transport,
                                                                        const SimOptions& options);

}  // namespace quillonex::phone_sim
