// The browser phone's HTTP request reader over arbitrary bytes: a head is
// found only where it ends, and a parsed request holds only what the reader
// promises (a token method, an origin-form target, bounded fields).
#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "transport/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillonex;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto end = find_request_head_end(input);
  if (end && (*end > size || input.substr(*end - 4, 4) != "\r\n\r\n")) std::abort();
  auto request = parse_http_request(end ? input.substr(0, *end) : input);
  if (!request) return 0;
  if (request->method.empty() || request->target.empty() || request->target.front() != '/') std::abort();
  if (request->fields.size() > kMaxHeaderFields) std::abort();
  for (const auto& [name, value] : request->fields) {
    if (name.empty() || std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      std::abort();
    }
    if (value.find_first_of("\r\n") != std::string::npos) std::abort();
  }
  (void)request->field_has_token("connection", "upgrade");
  (void)query_parameter(request->query(), "token");
  return 0;
}
