#include "phone_handshake.h"

#include "transport/framing.h"

namespace quillonex::phone_sim {

asio::awaitable<Result<PhoneHandshake, TransportError>> answer_handshake(asio::ip::tcp::socket& socket,
                                                                        const SimOptions& options) {
  auto first = co_await read_frame(socket);
  if (!first) co_return unexpected(std::move(first).error());
  if (first->packet_type != PacketType::Hello) {
    co_return unexpected(
        TransportError::handshake("expected Hello, got " + std::string(packet_type_name(first->packet_type))));
  }
  auto desktop_hello = parse_hello(first->payload);
  if (!desktop_hello) co_return unexpected(TransportError::frame(std::move(desktop_hello).error()));

  EphemeralKeyPair keys = generate_key_pair();  // wiped when this frame ends
  const SessionHello answer{
      .client_name = options.name,
      .role = PeerRole::Phone,
      .public_key_hex = keys.public_key_hex,
      .supports_e2ee = options.e2ee,
  };
  auto ack = hello_frame(PacketType::HelloAck, answer, wall_clock_us());
  if (!ack) co_return unexpected(TransportError::frame(std::move(ack).error()));
  auto sent = co_await write_frame(socket, *ack);
  if (!sent) co_return unexpected(std::move(sent).error());

  std::shared_ptr<SessionCipher> cipher;
  if (options.e2ee && desktop_hello->supports_e2ee) {
    auto derived = derive_session_keys(keys.secret, desktop_hello->public_key_hex,
                                       direct_link_salt(options.passphrase), CipherSide::Phone);
    if (!derived) co_return unexpected(std::move(derived).error());
    cipher = std::move(*derived);
  }
  co_return PhoneHandshake{.desktop_hello = std::move(*desktop_hello), .cipher = std::move(cipher)};
}

}  // namespace quillonex::phone_sim
