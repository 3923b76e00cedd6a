// ByteStream: a connected byte stream as the browser phone's server sees
// it, plain TCP or TLS over TCP on the same port, so the HTTP reader and the
// WebSocket above it are written once. One reader and one writer may be
// active at a time (the WebSocket keeps its writes in turn).
//
// Owned by the connection that uses it (a page request, then the WebSocket
// and its framed link); its operations run on the socket's executor, the
// run time's worker thread. Destroying it closes the socket.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>

namespace quillonex {

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Reads at least one byte (unless `buffer` is empty); an error at the end
  // of the stream (asio::error::eof, or the TLS layer's own for a cut).
  virtual asio::awaitable<std::pair<asio::error_code, std::size_t>> read_some(asio::mutable_buffer buffer) = 0;
  // Writes every byte of `bytes`.
  virtual asio::awaitable<asio::error_code> write_all(std::span<const std::uint8_t> bytes) = 0;
  // No more bytes will be sent: TCP half-close (no TLS close_notify, whose
  // answer nobody waits for).
  virtual void shutdown_send() = 0;
  // No more bytes are wanted: a pending read ends soon.
  virtual void shutdown_receive() = 0;
  virtual asio::ip::tcp::socket& socket() = 0;

  asio::any_io_executor executor() { return socket().get_executor(); }
  // Whether the peer is this machine (USB through adb reverse arrives so).
  bool peer_is_loopback();

  // Reads exactly buffer.size() bytes; the error and the count read.
  asio::awaitable<std::pair<asio::error_code, std::size_t>> read_exactly(asio::mutable_buffer buffer);
};

// TCP as it is.
std::unique_ptr<ByteStream> make_plain_stream(asio::ip::tcp::socket socket);

// TLS over `socket`, holding on to its context (our certificate, or the
// client's settings). The handshake is the first thing to do with it.
class TlsByteStream final : public ByteStream {
 public:
  TlsByteStream(asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> context);
  asio::awaitable<asio::error_code> handshake_as_server();
  asio::awaitable<asio::error_code> handshake_as_client(const std::string& host_name);

  asio::awaitable<std::pair<asio::error_code, std::size_t>> read_some(asio::mutable_buffer buffer) override;
  asio::awaitable<asio::error_code> write_all(std::span<const std::uint8_t> bytes) override;
  void shutdown_send() override;
  void shutdown_receive() override;
  asio::ip::tcp::socket& socket() override { return stream_.next_layer(); }
  SSL* native_handle() { return stream_.native_handle(); }

 private:
  std::shared_ptr<asio::ssl::context> context_;  // before the stream, which uses it
  asio::ssl::stream<asio::ip::tcp::socket> stream_;
};

}  // namespace quillonex
