# The browser phone's server: HTTP request heads and WebSocket frames. Only
# the pure sources are compiled in, not the whole transport library (its
# coroutine code needs a newer clang than the fuzz build may have).
quillonex_fuzz_target(http_request_fuzz DEPS quillonex_base
  SEEDS "upgrade=GET /stream?token=00112233445566778899aabbccddeeff HTTP/1.1\r\nHost: 192.168.1.5:8443\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"
        "page=GET /index.html HTTP/1.1\r\nHost: localhost\r\nAccept: text/html\r\n\r\n")
target_sources(http_request_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/transport/http_request.cpp)
quillonex_fuzz_target(websocket_fuzz DEPS quillonex_protocol OpenSSL::Crypto ARGS -max_len=140000)
target_sources(websocket_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/transport/websocket_frame.cpp
                                      ${PROJECT_SOURCE_DIR}/transport/openssl_text.cpp
                                      ${PROJECT_SOURCE_DIR}/transport/websocket_message.cpp)
