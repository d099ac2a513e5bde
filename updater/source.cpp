/*
 * Fetches the release manifest "latest.json" from the base address and turns it into version,
 * per-platform update, download and changelog results. GetLatestVersionInfo is the root: every
 * other method calls it first, so each operation fetches and decodes the manifest again and
 * nothing is cached between calls. The manifest and changelog go through the engine client and are
 * read whole. The download goes through the standard client and is handed back as an open stream.
 * Each failure comes back wrapped with a prefix naming the step that failed.
 */
#include "updater/source.hpp"

#include "updater/format.hpp"
#include "updater/http.hpp"

namespace vantrel::updater {

HTTPSource NewHTTPSource(std::string baseURL, Platform platform) {
  return HTTPSource(std::move(baseURL), std::move(platform));
}

Result<LatestVersionInfo> HTTPSource::GetLatestVersionInfo(const Context& ctx) const {
  const std::string url = formatText("%s/latest.json", baseURL_);
  // A malformed address, such as one with "%zz", is rejected here as a request-creation error
  // before anything is sent.
  if (auto ok = checkRequestURL(url); !ok)
    return std::unexpected(Error::wrap("创建请求失败: ", ok.error()));
  auto resp = sendGet(HttpClient::engine(), ctx, url);
  if (!resp)
    return std::unexpected(Error::wrap("发送请求失败: ", resp.error()));
  // The body closes with resp on every path below.
  if ((*resp)->status() != 200)
    return fail(formatText("获取最新版本失败,状态码: %d", (*resp)->status()));
  auto body = readAll(**resp);
  if (!body)
    return std::unexpected(Error::wrap("解析响应失败: ", body.error()));
  auto info = decodeLatestVersionInfo(*body);
  if (!info)
    return std::unexpected(Error::wrap("解析响应失败: ", info.error()));
  return info;
}

Result<std::string> HTTPSource::GetLatestVersion(const Context& ctx) const {
  auto info = GetLatestVersionInfo(ctx);
  if (!info)
    return std::unexpected(info.error());
  return std::move(info->Version);
}

Result<UpdateInfo> HTTPSource::GetUpdateInfo(const Context& ctx, const std::string& version) const {
  auto info = GetLatestVersionInfo(ctx);
  if (!info)
    return std::unexpected(info.error());
  // The comparison is exact, with no normalising: "1.0.1" does not match "v1.0.1".
  if (version != info->Version)
    return fail(formatText("请求的版本 %s 与最新版本 %s 不匹配", version, info->Version));
  // The entry is looked up by the platform key; for windows/amd64 the tests expect
  // "windows-amd64". A missing, empty or null downloads map gives the same not-found error.
  const std::string key = platform_.key();
  auto it = info->Downloads.find(key);
  if (it == info->Downloads.end())
    return fail(formatText("未找到平台 %s 的下载信息", key));
  // The manifest's MD5 value becomes the UpdateInfo checksum.
  return UpdateInfo{info->Version,  info->ReleaseDate, it->second.URL,
                    it->second.MD5, info->Description, info->ChangelogURL};
}

Result<std::unique_ptr<ReadCloser>> HTTPSource::DownloadFile(const Context& ctx,
                                                             const std::string& version) const {
  auto update = GetUpdateInfo(ctx, version);
  if (!update)
    return std::unexpected(update.error());
  if (auto ok = checkRequestURL(update->DownloadURL); !ok)
    return std::unexpected(Error::wrap("创建请求失败: ", ok.error()));
  // The download goes through the standard client rather than the engine client, and asks for raw
  // bytes.
  auto resp = sendGet(HttpClient::standard(), ctx, update->DownloadURL,
                      {{"Accept", "application/octet-stream"}});
  if (!resp)
    return std::unexpected(Error::wrap("下载更新文件失败: ", resp.error()));
  if (const long status = (*resp)->status(); status != 200) {
    (void)(*resp)->close();
    return fail(formatText("下载文件失败,状态码: %d", status));
  }
  return std::unique_ptr<ReadCloser>(std::move(*resp));
}

Result<std::string> HTTPSource::GetChangelog(const Context& ctx, const std::string& version) const {
  auto info = GetLatestVersionInfo(ctx);
  if (!info)
    return std::unexpected(info.error());
  if (version != info->Version)
    return fail(formatText("请求的版本 %s 与最新版本 %s 不匹配", version, info->Version));
  // An empty changelog address is not rejected here; it fails later, when sendGet tries to send
  // it.
  if (auto ok = checkRequestURL(info->ChangelogURL); !ok)
    return std::unexpected(Error::wrap("创建请求失败: ", ok.error()));
  auto resp = sendGet(HttpClient::engine(), ctx, info->ChangelogURL);
  if (!resp)
    return std::unexpected(Error::wrap("发送请求失败: ", resp.error()));
  if ((*resp)->status() != 200)
    return fail(formatText("获取更新日志失败,状态码: %d", (*resp)->status()));
  auto body = readAll(**resp);
  if (!body)
    return std::unexpected(Error::wrap("读取更新日志失败: ", body.error()));
  return body;
}

} // namespace vantrel::updater
