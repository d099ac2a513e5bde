#pragma once
// Files carried inside the executable, served to the web view by path.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::shell {

struct Asset {
  std::string_view path; // relative, '/'-separated, as found under the embedded folder
  std::span<const unsigned char> bytes;
};

struct AssetResponse {
  int status = 404;
  std::string mimeType;
  std::span<const unsigned char> body;
};

class AssetTable {
public:
  AssetTable() = default;
  explicit AssetTable(std::vector<Asset> assets);

  // Answers a request path ("/", "/assets/index-x.js"; no query). The root is the folder that
  // holds index.html; "/" gives index.html itself. Unknown paths give 404.
  AssetResponse serve(std::string_view requestPath) const;

  const Asset* find(std::string_view path) const;
  const std::vector<Asset>& assets() const { return assets_; }
  const std::string& root() const { return root_; }

private:
  std::vector<Asset> assets_;
  std::string root_; // "" or "dir/" prefix of the shallowest index.html
};

std::string mimeTypeFor(std::string_view path);

// The built UI folder embedded at build time, and the window icons (PNG, file name
// "vantrel-<size>.png").
const AssetTable& embeddedUi();
const AssetTable& embeddedIcons();

} // namespace vantrel::shell
