#include "transport/http_request.h"

#include <gtest/gtest.h>

#include <string>

namespace quillonex {
namespace {

TEST(HttpRequest, ReadsTheRequestLineAndFields) {
  const std::string head =
      "GET /stream?token=ab12&x=1 HTTP/1.1\r\n"
      "Host: 192.168.1.5:8443\r\n"
      "Upgrade:  WebSocket \r\n"
      "Connection: keep-alive, Upgrade\r\n"
      "\r\n";
  auto request = parse_http_request(head);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->method, "GET");
  EXPECT_EQ(request->path(), "/stream");
  EXPECT_EQ(request->query(), "token=ab12&x=1");
  EXPECT_EQ(request->version, "HTTP/1.1");
  EXPECT_EQ(request->field("host"), "192.168.1.5:8443");
  EXPECT_EQ(request->field("upgrade"), "WebSocket");  // white space around the value dropped
  EXPECT_TRUE(request->field_has_token("upgrade", "websocket"));  // tokens compare without case
  EXPECT_TRUE(request->field_has_token("connection", "upgrade"));
  EXPECT_FALSE(request->field_has_token("connection", "close"));
  EXPECT_FALSE(request->field("origin").has_value());
  EXPECT_EQ(query_parameter(request->query(), "token"), "ab12");
  EXPECT_EQ(query_parameter(request->query(), "x"), "1");
  EXPECT_FALSE(query_parameter(request->query(), "tok").has_value());
}

TEST(HttpRequest, RefusesWhatIsNoHttp1RequestHead) {
  struct Case {
    const char* why;
    std::string head;
    HttpRequestFault fault;
  };
  const Case cases[] = {
      {"no empty line at the end", "GET / HTTP/1.1\r\nHost: a\r\n", HttpRequestFault::Malformed},
      {"only the empty line", "\r\n\r\n", HttpRequestFault::Malformed},
      {"bare LF as line end", "GET / HTTP/1.1\nHost: a\r\n\r\n", HttpRequestFault::Malformed},
      {"no version", "GET /\r\n\r\n", HttpRequestFault::Malformed},
      {"HTTP/2 text", "GET / HTTP/2.0\r\n\r\n", HttpRequestFault::Malformed},
      {"absolute target", "GET http://a/ HTTP/1.1\r\n\r\n", HttpRequestFault::Malformed},
      {"space inside the target", "GET /a b HTTP/1.1\r\n\r\n", HttpRequestFault::Malformed},
      {"method with a slash", "G/T / HTTP/1.1\r\n\r\n", HttpRequestFault::Malformed},
      {"space before the colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", HttpRequestFault::Malformed},
      {"field without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", HttpRequestFault::Malformed},
      {"control character in a value", std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26),
       HttpRequestFault::Malformed},
      {"empty line inside the head", "GET / HTTP/1.1\r\n\r\nHost: a\r\n\r\n", HttpRequestFault::Malformed},
      {"larger than the bound",
       "GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestHeadSize, 'a') + "\r\n\r\n", HttpRequestFault::TooLarge},
  };
  for (const Case& c : cases) {
    auto request = parse_http_request(c.head);
    ASSERT_FALSE(request.has_value()) << c.why;
    EXPECT_EQ(request.error(), c.fault) << c.why;
  }
}

TEST(HttpRequest, BoundsTheNumberOfFields) {
  std::string head = "GET / HTTP/1.1\r\n";
  for (std::size_t i = 0; i < kMaxHeaderFields; ++i) head += "X" + std::to_string(i) + ": 1\r\n";
  EXPECT_TRUE(parse_http_request(head + "\r\n").has_value());
  auto request = parse_http_request(head + "One-More: 1\r\n\r\n");
  ASSERT_FALSE(request.has_value());
  EXPECT_EQ(request.error(), HttpRequestFault::TooLarge);
}

TEST(HttpRequest, FindsTheEndOfTheHeadInWhatArrived) {
  EXPECT_FALSE(find_request_head_end("GET / HTTP/1.1\r\nHost: a\r\n").has_value());
  // Bytes after the head (a WebSocket's first frame) are not part of it.
  EXPECT_EQ(find_request_head_end("GET / HTTP/1.1\r\n\r\n\x81\x00"), 18u);
}

}  // namespace
}  // namespace quillonex
