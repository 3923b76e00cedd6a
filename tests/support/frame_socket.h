// Blocking reads of plain (unencrypted) frames, for tests that play one end
// of a link with plain socket calls on the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>

#include <span>

#include "protocol/frame.h"

namespace quillonex::test_support {

// Reads one whole frame (header, then exactly its payload). A header that
// does not parse fails the current test and yields an empty frame; the
// socket's own errors throw as asio's blocking calls do.
inline StreamFrame read_plain_frame(asio::ip::tcp::socket& socket) {
  ByteVector bytes(kFrameHeaderSize);
  asio::read(socket, asio::buffer(bytes));
  auto header = parse_frame_header(std::span<const std::uint8_t, kFrameHeaderSize>(bytes.data(), kFrameHeaderSize));
  if (!header) {
    ADD_FAILURE() << "unreadable frame header: " << header.error().text();
    return StreamFrame{};
  }
  ByteVector payload(header->payload_length);
  asio::read(socket, asio::buffer(payload));
  return frame_from_header(*header, SharedBytes(std::move(payload)));
}

}  // namespace quillonex::test_support
