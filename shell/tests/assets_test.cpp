/*
 * Tests that an asset table built from build-output paths serves files relative to the folder that
 * holds index.html, picks a MIME type from the file extension, and answers every other request
 * with a 404 whose body is "Not Found". The known cases include the bare root, an escaped
 * character in a path, an upper-case extension and a nested index.html. The unknown cases include
 * folders, dot-dot segments written plainly and escaped, and a path that repeats the root folder's
 * own name.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::shell {
namespace {

// The span covers the literal's characters without its terminating NUL and points into the
// literal's static storage, so it stays valid for as long as the static table below.
std::span<const unsigned char> bytes(const char* s) {
  return {reinterpret_cast<const unsigned char*>(s), std::char_traits<char>::length(s)};
}

std::string text(std::span<const unsigned char> b) {
  return {b.begin(), b.end()};
}

// The root is the folder that holds index.html, wherever the build put it.
const AssetTable& sample() {
  // The table is built once, on first use; "outside.txt" lies above the "dist/" root, so no
  // request path may reach it.
  static const AssetTable t({
      {"dist/index.html", bytes("<!doctype html>")},
      {"dist/assets/index-Ab12.js", bytes("console.log(1)")},
      {"dist/assets/index-Cd34.css", bytes("body{}")},
      {"dist/assets/logo.SVG", bytes("<svg/>")},
      {"dist/assets/data.bin", bytes("\x01")},
      {"dist/docs/index.html", bytes("nested")},
      {"outside.txt", bytes("secret")},
  });
  return t;
}

TEST(Assets, ServesKnownPathsWithTheirTypes) {
  struct Case {
    const char* path;
    const char* mime;
    const char* body;
  };
  // "/" is answered with index.html, "%2D" decodes to "-" and so reaches the same script as the
  // plain name, and the upper-case ".SVG" still gets the SVG type.
  const Case cases[] = {
      {"/", "text/html; charset=utf-8", "<!doctype html>"},
      {"/index.html", "text/html; charset=utf-8", "<!doctype html>"},
      {"/assets/index-Ab12.js", "text/javascript; charset=utf-8", "console.log(1)"},
      {"/assets/index-Cd34.css", "text/css; charset=utf-8", "body{}"},
      {"/assets/logo.SVG", "image/svg+xml", "<svg/>"},
      {"/assets/data.bin", "application/octet-stream", "\x01"},
      {"/assets/index%2DAb12.js", "text/javascript; charset=utf-8", "console.log(1)"},
      {"/docs/index.html", "text/html; charset=utf-8", "nested"},
  };
  EXPECT_EQ(sample().root(), "dist/");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    AssetResponse r = sample().serve(c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.mimeType, c.mime);
    EXPECT_EQ(text(r.body), c.body);
  }
}

TEST(Assets, UnknownPathsAre404) {
  // A folder with or without a trailing slash is not a file, dot-dot segments do not climb above
  // the root whether written plainly or as "%2e%2e", a lone trailing "%" is not decoded, and
  // "/dist/" is not resolved against the root's own name.
  for (const char* path :
       {"/missing.js", "/assets/", "/assets", "/../outside.txt", "/assets/../../outside.txt",
        "/%2e%2e/outside.txt", "//index.html/", "/assets/index-Ab12.js%", "/dist/index.html"}) {
    SCOPED_TRACE(path);
    AssetResponse r = sample().serve(path);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(text(r.body), "Not Found");
  }
}

TEST(Assets, MimeTypesByExtension) {
  EXPECT_EQ(mimeTypeFor("a/b.woff2"), "font/woff2");
  EXPECT_EQ(mimeTypeFor("a/b.png"), "image/png");
  EXPECT_EQ(mimeTypeFor("a/b.json"), "application/json");
  // A dot in a folder name does not count as an extension.
  EXPECT_EQ(mimeTypeFor("a.dir/noext"), "application/octet-stream");
}

} // namespace
} // namespace vantrel::shell
