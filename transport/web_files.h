// The camera page's files as the browser phone's server serves them: a
// table of names and bytes embedded at build time (every file directly in
// web/ with one of the extensions below; nothing is read from disk at run
// time), the lookup of a request path in it and the content types.
// Pure; any thread. The table lives for the whole program.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quillonex {

struct WebFile {
  std::string_view name;  // "index.html": a plain name, no folder
  std::span<const std::uint8_t> bytes;
};

// The page's files as built into this program (web_page_files.cpp, generated).
std::span<const WebFile> embedded_web_files();

// The file `path` names: "/" is index.html, "/<name>" a file of `files` by
// its exact name; anything else (folders, "..", an unknown name) is nothing.
std::optional<WebFile> find_web_file(std::span<const WebFile> files, std::string_view path);

// "text/html; charset=utf-8" & co. by the name's extension; nothing for an
// extension the server does not serve.
std::optional<std::string_view> web_content_type(std::string_view name);

}  // namespace quillonex
