// TransportError: the error value of every transport operation and of the
// framed link. Each kind has its own display prefix; the session turns the
// text into one status line.
#pragma once

#include <string>
#include <system_error>

#include "protocol/frame.h"

namespace quillonex {

struct TransportError {
  enum class Kind { Io, Frame, Crypto, Handshake, Adb, Relay, ConnectionClosed };
  Kind kind = Kind::ConnectionClosed;
  // Io: the operating system's (or our own) error text, e.g. "early eof".
  // Crypto, Handshake, Adb, Relay: the text shown after the prefix.
  std::string detail;
  // Io: the system error, when there is one (empty for "early eof" & co.).
  std::error_code os_error;
  // Frame: the frame-format error.
  FrameError frame_error;

  static TransportError make(Kind kind, std::string detail = {}, std::error_code os_error = {}) {
    TransportError error;
    error.kind = kind;
    error.detail = std::move(detail);
    error.os_error = os_error;
    return error;
  }
  static TransportError io(std::error_code error) { return make(Kind::Io, error.message(), error); }
  static TransportError io(std::string text) { return make(Kind::Io, std::move(text)); }
  static TransportError early_eof() { return io(std::string("early eof")); }
  static TransportError frame(FrameError frame_error) {
    TransportError error = make(Kind::Frame);
    error.frame_error = std::move(frame_error);
    return error;
  }
  static TransportError crypto(std::string text) { return make(Kind::Crypto, std::move(text)); }
  static TransportError handshake(std::string text) { return make(Kind::Handshake, std::move(text)); }
  static TransportError adb(std::string text) { return make(Kind::Adb, std::move(text)); }
  static TransportError relay(std::string text) { return make(Kind::Relay, std::move(text)); }
  static TransportError connection_closed() { return make(Kind::ConnectionClosed); }

  std::string text() const;
};

}  // namespace quillonex
