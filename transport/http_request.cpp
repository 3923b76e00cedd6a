#include "transport/http_request.h"

#include <algorithm>

namespace quillonex {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// RFC 9110 token characters: what a method or a field name may hold.
bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

// Visible ASCII and white space only: no control characters (a NUL or a bare
// CR inside a value would let a field smuggle another).
bool is_field_value(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
  });
}

bool parse_request_line(std::string_view line, HttpRequest& request) {
  const auto first_space = line.find(' ');
  if (first_space == std::string_view::npos) return false;
  const auto second_space = line.find(' ', first_space + 1);
  if (second_space == std::string_view::npos) return false;
  const std::string_view method = line.substr(0, first_space);
  const std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
  const std::string_view version = line.substr(second_space + 1);
  if (!is_token(method)) return false;
  if (target.empty() || target.front() != '/') return false;
  if (!std::all_of(target.begin(), target.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f;
      })) {
    return false;
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  request.method = method;
  request.target = target;
  request.version = version;
  return true;
}

bool parse_field(std::string_view line, HttpRequest& request) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = line.substr(0, colon);  // no white space before the colon (RFC 9112)
  const std::string_view value = trim(line.substr(colon + 1));
  if (!is_token(name) || !is_field_value(value)) return false;
  std::string lower_name(name);
  std::transform(lower_name.begin(), lower_name.end(), lower_name.begin(), lower);
  request.fields.emplace_back(std::move(lower_name), std::string(value));
  return true;
}

}  // namespace

std::string_view http_request_fault_text(HttpRequestFault fault) {
  switch (fault) {
    case HttpRequestFault::TooLarge: return "request head too large";
    case HttpRequestFault::Malformed: return "malformed request";
  }
  return "malformed request";
}

std::optional<std::string_view> HttpRequest::field(std::string_view lower_case_name) const {
  for (const auto& [name, value] : fields) {
    if (name == lower_case_name) return std::string_view(value);
  }
  return std::nullopt;
}

bool HttpRequest::field_has_token(std::string_view lower_case_name, std::string_view token) const {
  for (const auto& [name, value] : fields) {
    if (name != lower_case_name) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      if (equals_ignoring_case(trim(rest.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

std::string_view HttpRequest::path() const {
  const std::string_view whole = target;
  return whole.substr(0, whole.find('?'));
}

std::string_view HttpRequest::query() const {
  const std::string_view whole = target;
  const auto mark = whole.find('?');
  return mark == std::string_view::npos ? std::string_view() : whole.substr(mark + 1);
}

std::optional<std::size_t> find_request_head_end(std::string_view received) {
  const auto end = received.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  return end + 4;
}

Result<HttpRequest, HttpRequestFault> parse_http_request(std::string_view head) {
  if (head.size() > kMaxRequestHeadSize) return unexpected(HttpRequestFault::TooLarge);
  if (!head.ends_with("\r\n\r\n")) return unexpected(HttpRequestFault::Malformed);
  head.remove_suffix(2);  // the empty line; every line now ends in CRLF
  HttpRequest request;
  bool first_line = true;
  while (!head.empty()) {
    const auto end = head.find(kLineEnd);
    const std::string_view line = head.substr(0, end);
    head.remove_prefix(end + kLineEnd.size());
    // A bare CR or LF inside a line is no line end we accept.
    if (line.find_first_of("\r\n") != std::string_view::npos) return unexpected(HttpRequestFault::Malformed);
    if (first_line) {
      if (!parse_request_line(line, request)) return unexpected(HttpRequestFault::Malformed);
      first_line = false;
      continue;
    }
    if (request.fields.size() == kMaxHeaderFields) return unexpected(HttpRequestFault::TooLarge);
    if (!parse_field(line, request)) return unexpected(HttpRequestFault::Malformed);
  }
  if (first_line) return unexpected(HttpRequestFault::Malformed);
  return request;
}

std::optional<std::string_view> query_parameter(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto equals = pair.find('=');
    if (pair.substr(0, equals) == name) {
      return equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace quillonex
