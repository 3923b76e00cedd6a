// The HTTP/1.1 request head the browser phone's server reads: the request
// line and the header fields, up to the empty line, nothing more (the server
// takes no request bodies). Pure functions over bytes; the server's
// connection task feeds them what it reads and answers a refusal for any
// error. Any thread.
//
//   GET /stream?token=... HTTP/1.1\r\n        request line: method SP target SP version
//   Host: 192.168.1.5:8443\r\n                field: name ":" OWS value OWS
//   ...\r\n
//   \r\n                                      end of the head
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quillonex {

// A request head larger than this is refused: the page's requests are a few
// hundred bytes; a browser's largest (many cookies) stays well below.
inline constexpr std::size_t kMaxRequestHeadSize = 8 * 1024;
inline constexpr std::size_t kMaxHeaderFields = 64;

struct HttpRequest {
  std::string method;   // as sent (methods are case-sensitive)
  std::string target;   // origin form: "/" path ["?" query]
  std::string version;  // "HTTP/1.1" or "HTTP/1.0"
  // Field names lower-cased; values with surrounding white space removed.
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of the first field named `lower_case_name`.
  std::optional<std::string_view> field(std::string_view lower_case_name) const;
  // Whether a comma-separated field (Connection, Upgrade) holds `token`,
  // compared without regard to case.
  bool field_has_token(std::string_view lower_case_name, std::string_view token) const;
  // The target's path (before "?") and query (after it, empty when none).
  std::string_view path() const;
  std::string_view query() const;
};

enum class HttpRequestFault {
  TooLarge,       // no end of head within kMaxRequestHeadSize, or too many fields
  Malformed,      // not an HTTP/1.x request head
};

std::string_view http_request_fault_text(HttpRequestFault fault);

// Where the head ends in `received` (the index just past "\r\n\r\n"), or
// nothing yet. The caller reads more until it finds one or the bound is hit.
std::optional<std::size_t> find_request_head_end(std::string_view received);

// Parses a complete head (up to and including the empty line).
Result<HttpRequest, HttpRequestFault> parse_http_request(std::string_view head);

// The value of `name` in a query "a=1&b=2" (no percent-decoding: the values
// we look for are plain hex), or nothing.
std::optional<std::string_view> query_parameter(std::string_view query, std::string_view name);

}  // namespace quillonex
