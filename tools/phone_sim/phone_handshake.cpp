#include "phone_handshake.h"

#include "transport/framing.h"

namespace quillonex::phone_sim {
namespace {

struct Answer {
  StreamFrame ack;
  PhoneHandshake handshake;
};

// The HelloAck for the desktop's first frame, and the keys when both sides
// chose encryption (the desktop derives its own once the HelloAck arrives).
Result<Answer, TransportError> answer_to(const StreamFrame& first, const SimOptions& options) {
  if (first.packet_type != PacketType::Hello) {
    return unexpected(TransportError::handshake("expected Hello, got " + std::string(packet_type_name(first.packet_type))));
  }
  auto desktop_hello = parse_hello(first.payload);
  if (!desktop_hello) return unexpected(TransportError::frame(std::move(desktop_hello).error()));

  EphemeralKeyPair keys = generate_key_pair();  // wiped when this frame ends
  const SessionHello answer{
      .client_name = options.name,
      .role = PeerRole::Phone,
      .public_key_hex = keys.public_key_hex,
      .supports_e2ee = options.e2ee,
  };
  auto ack = hello_frame(PacketType::HelloAck, answer, wall_clock_us());
  if (!ack) return unexpected(TransportError::frame(std::move(ack).error()));

  std::shared_ptr<SessionCipher> cipher;
  if (options.e2ee && desktop_hello->supports_e2ee) {
    auto derived = derive_session_keys(keys.secret, desktop_hello->public_key_hex,
                                       direct_link_salt(options.passphrase), CipherSide::Phone);
    if (!derived) return unexpected(std::move(derived).error());
    cipher = std::move(*derived);
  }
  return Answer{std::move(*ack), PhoneHandshake{.desktop_hello = std::move(*desktop_hello), .cipher = std::move(cipher)}};
}

}  // namespace

asio::awaitable<Result<PhoneHandshake, TransportError>> answer_handshake(asio::ip::tcp::socket& socket,
                                                                        const SimOptions& options) {
  auto first = co_await read_frame(socket);
  if (!first) co_return unexpected(std::move(first).error());
  auto answer = answer_to(*first, options);
  if (!answer) co_return unexpected(std::move(answer).error());
  auto sent = co_await write_frame(socket, answer->ack);
  if (!sent) co_return unexpected(std::move(sent).error());
  co_return std::move(answer->handshake);
}

asio::awaitable<Result<PhoneHandshake, TransportError>> answer_handshake(FrameTransport& transport,
                                                                        const SimOptions& options) {
  auto first = co_await transport.read_frame(nullptr);
  if (!first) co_return unexpected(std::move(first).error());
  auto answer = answer_to(*first, options);
  if (!answer) co_return unexpected(std::move(answer).error());
  auto sent = co_await transport.write_frame(answer->ack);
  if (!sent) co_return unexpected(std::move(sent).error());
  co_return std::move(answer->handshake);
}

}  // namespace quillonex::phone_sim
