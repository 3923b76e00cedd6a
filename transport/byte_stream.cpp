#include "transport/byte_stream.h"

#include <openssl/ssl.h>

#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace quillonex {
namespace {

using asio::ip::tcp;

class PlainByteStream final : public ByteStream {
 public:
  explicit PlainByteStream(tcp::socket socket) : socket_(std::move(socket)) {}

  asio::awaitable<std::pair<asio::error_code, std::size_t>> read_some(asio::mutable_buffer buffer) override {
    asio::error_code error;
    const std::size_t count =
        co_await socket_.async_read_some(buffer, asio::redirect_error(asio::use_awaitable, error));
    co_return std::pair{error, count};
  }
  asio::awaitable<asio::error_code> write_all(std::span<const std::uint8_t> bytes) override {
    asio::error_code error;
    co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                               asio::redirect_error(asio::use_awaitable, error));
    co_return error;
  }
  void shutdown_send() override {
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
  }
  void shutdown_receive() override {
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_receive, ignored);
  }
  tcp::socket& socket() override { return socket_; }

 private:
  tcp::socket socket_;
};

}  // namespace

bool ByteStream::peer_is_loopback() {
  asio::error_code error;
  const auto peer = socket().remote_endpoint(error);
  if (error) return false;
  const auto address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return address.is_loopback();
}

asio::awaitable<std::pair<asio::error_code, std::size_t>> ByteStream::read_exactly(asio::mutable_buffer buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    auto [error, count] = co_await read_some(buffer + done);
    done += count;
    if (error) co_return std::pair{error, done};
  }
  co_return std::pair{asio::error_code{}, done};
}

std::unique_ptr<ByteStream> make_plain_stream(tcp::socket socket) {
  return std::make_unique<PlainByteStream>(std::move(socket));
}

TlsByteStream::TlsByteStream(tcp::socket socket, std::shared_ptr<asio::ssl::context> context)
    : context_(std::move(context)), stream_(std::move(socket), *context_) {}

asio::awaitable<asio::error_code> TlsByteStream::handshake_as_server() {
  asio::error_code error;
  co_await stream_.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, error));
  co_return error;
}

asio::awaitable<asio::error_code> TlsByteStream::handshake_as_client(const std::string& host_name) {
  // The name the client asks for (SNI); certificate checks are the caller's
  // context's (the phone simulator pins the fingerprint itself).
  SSL_set_tlsext_host_name(stream_.native_handle(), host_name.c_str());
  asio::error_code error;
  co_await stream_.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, error));
  co_return error;
}

asio::awaitable<std::pair<asio::error_code, std::size_t>> TlsByteStream::read_some(asio::mutable_buffer buffer) {
  asio::error_code error;
  const std::size_t count = co_await stream_.async_read_some(buffer, asio::redirect_error(asio::use_awaitable, error));
  co_return std::pair{error, count};
}

asio::awaitable<asio::error_code> TlsByteStream::write_all(std::span<const std::uint8_t> bytes) {
  asio::error_code error;
  co_await asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()),
                             asio::redirect_error(asio::use_awaitable, error));
  co_return error;
}

void TlsByteStream::shutdown_send() {
  asio::error_code ignored;
  stream_.next_layer().shutdown(tcp::socket::shutdown_send, ignored);
}

void TlsByteStream::shutdown_receive() {
  asio::error_code ignored;
  stream_.next_layer().shutdown(tcp::socket::shutdown_receive, ignored);
}

}  // namespace quillonex
