/*
 * Looks up request paths among the given files and content types by file extension, both by a
 * linear search for an exact, case-sensitive match.
 */
#include "transport/web_files.h"

#include <array>
#include <utility>

namespace quillonex {
namespace {

constexpr std::string_view kIndex = "index.html";

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kContentTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".json", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".ico", "image/x-icon"},
}};

}  // namespace

std::optional<WebFile> find_web_file(std::span<const WebFile> files, std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  std::string_view name = path.substr(1);
  if (name.empty()) name = kIndex;
  for (const WebFile& file : files) {
    // The whole rest of the path must equal a name: "/a/index.html" looks for "a/index.html", not
    // "index.html".
    if (file.name == name) return file;
  }
  return std::nullopt;
}

std::optional<std::string_view> web_content_type(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // The last dot decides and stays in the extension: "app.min.js" gives ".js", "app." gives "."
  // and finds no type.
  const std::string_view extension = name.substr(dot);
  for (const auto& [known, type] : kContentTypes) {
    if (known == extension) return type;
  }
  return std::nullopt;
}

}  // namespace quillonex
