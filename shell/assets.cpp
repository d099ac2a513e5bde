/*
 * Serves files embedded in the executable by request path. The constructor takes the root folder
 * from the shallowest index.html. serve percent-decodes the request, rejects paths with empty or
 * dot segments, prefixes the root and looks the file up by exact match. mimeTypeFor picks the
 * content type from the extension.
 */
#include "shell/assets.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace vantrel::shell {

namespace {

// Decodes %XX pairs; a % without two hex digits after it sets ok to false and returns "". Other
// bytes, '+' included, are copied unchanged.
std::string percentDecode(std::string_view in, bool& ok) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  std::string out;
  ok = true;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%') {
      if (i + 2 >= in.size()) {
        ok = false;
        return {};
      }
      int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
      if (hi < 0 || lo < 0) {
        ok = false;
        return {};
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

} // namespace

AssetTable::AssetTable(std::vector<Asset> assets) : assets_(std::move(assets)) {
  // The shallowest index.html marks the root folder.
  std::size_t best = std::string::npos;
  for (const auto& a : assets_) {
    std::string_view p = a.path;
    if (p == "index.html" || p.ends_with("/index.html")) {
      // Depth is the slash count, so "index.html" is 0 and "dist/index.html" is 1. Ties keep the
      // first found, and root_ keeps the prefix, "dist/" in that case.
      auto depth = static_cast<std::size_t>(std::count(p.begin(), p.end(), '/'));
      if (best == std::string::npos || depth < best) {
        best = depth;
        root_ = std::string(p.substr(0, p.size() - std::string_view("index.html").size()));
      }
    }
  }
}

const Asset* AssetTable::find(std::string_view path) const {
  // Linear search with an exact byte comparison against the full stored path.
  for (const auto& a : assets_)
    if (a.path == path)
      return &a;
  return nullptr;
}

AssetResponse AssetTable::serve(std::string_view requestPath) const {
  static constexpr unsigned char notFound[] = {'N', 'o', 't', ' ', 'F', 'o', 'u', 'n', 'd'};
  // The body points at a static array, so the span stays valid after return.
  AssetResponse missing{404, "text/plain; charset=utf-8", std::span(notFound)};

  bool ok = false;
  // Decoding comes before the segment check, so "%2e%2e" is caught as "..".
  std::string path = percentDecode(requestPath, ok);
  if (!ok)
    return missing;
  while (!path.empty() && path.front() == '/')
    path.erase(path.begin());
  if (path.empty())
    path = "index.html";
  // No way out of the root: reject empty and dot segments outright.
  std::string_view rest = path;
  // For example, "a//b" and "a/" give an empty segment and "a/../b" gives "..", and each returns
  // 404.
  while (true) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (seg.empty() || seg == "." || seg == "..")
      return missing;
    if (slash == std::string_view::npos)
      break;
    rest.remove_prefix(slash + 1);
  }
  const Asset* a = find(root_ + path);
  if (a == nullptr)
    return missing;
  // The body spans the asset's own bytes; nothing is copied.
  return {200, mimeTypeFor(a->path), a->bytes};
}

std::string mimeTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> table{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // The extension counts only when the last dot comes after the last slash, so "v1.2/readme" has
  // none. Matching is on lower case, so ".PNG" gives image/png; anything unmatched gives
  // application/octet-stream.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext(path.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [e, m] : table)
      if (e == ext)
        return std::string(m);
  }
  return "application/octet-stream";
}

} // namespace vantrel::shell
