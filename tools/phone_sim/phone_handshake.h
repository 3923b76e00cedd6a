// The phone's side of the opening exchange: the desktop speaks first with
// Hello; the phone answers with exactly one HelloAck.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "protocol/hello.h"
#include "protocol/result.h"
#include "sim_options.h"
#include "transport/frame_cipher.h"
#include "transport/transport_error.h"

namespace quillonex::phone_sim {

struct PhoneHandshake {
  SessionHello desktop_hello;
  std::shared_ptr<FrameCipher> cipher;  // set when both sides chose encryption
};

// Reads the desktop's Hello and answers it. Any other first frame is a
// Handshake error ("expected Hello, got {type}").
asio::awaitable<Result<PhoneHandshake, TransportError>> answer_handshake(asio::ip::tcp::socket& socket,
                                                                        const SimOptions& options);

}  // namespace quillonex::phone_sim
