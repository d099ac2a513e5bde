/*
 * Builds an Updater from a checked Config and carries out update checks and installs through its
 * HTTPSource. CheckForUpdates compares the running version with the manifest's latest. UpdateTo
 * works in a fixed order: resolve the target file, check for an update, fetch the update info,
 * refuse when no checksum is given, download the whole file into memory, and verify its MD5. Only
 * then are the verified bytes handed to uncompressAndUpdate. Each failure is logged and returned
 * wrapped with a Chinese prefix naming the failed step.
 */
#include "updater/updater.hpp"

#include "updater/format.hpp"
#include "updater/version.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::updater {
namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// ASCII-only case folding, so the hex digests "AB3F" and "ab3f" compare equal.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

} // namespace

std::string md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // For MD5, len comes back as 16, giving 32 hex characters.
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High nibble first, so byte 0x3F becomes "3f".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

Result<Updater> NewUpdater(Config config) {
  // An empty BaseURL or CurrentVersion is rejected before anything is built.
  if (config.BaseURL.empty())
    return fail("更新Url不能为空");
  if (config.CurrentVersion.empty())
    return fail("当前版本不能为空");
  // A null logger is replaced, so later code can dereference config_.Logger without checking.
  if (!config.Logger)
    config.Logger = NoOpLogger::instance();
  // Built from config before config is moved into the Updater below.
  HTTPSource source = NewHTTPSource(config.BaseURL, config.Platform);
  return Updater(std::move(config), std::move(source));
}

Result<std::tuple<bool, std::string>> Updater::CheckForUpdates(const Context& ctx) const {
  Logger& log = *config_.Logger;
  log.Info("开始检查更新");
  auto info = source_.GetLatestVersionInfo(ctx);
  if (!info) {
    log.Error("获取最新版本失败: %v", info.error());
    return std::unexpected(Error::wrap("获取最新版本失败: ", info.error()));
  }
  log.Info("当前版本: %s, 最新版本: %s", config_.CurrentVersion, info->Version);
  auto order = compareVersions(config_.CurrentVersion, info->Version);
  if (!order) {
    log.Error("比较版本失败: %v", order.error());
    return std::unexpected(Error::wrap("比较版本失败: ", order.error()));
  }
  // Only a strictly older running version counts. Equal versions, or a running version that is
  // newer, give false. For example, "v1.0.0" against "1.0.0+build.5" compares equal, so no update
  // is reported.
  const bool newer = *order == -1;
  log.Info(newer ? "发现新版本" : "当前已是最新版本");
  return std::tuple<bool, std::string>{newer, info->Version};
}

Result<std::string> Updater::resolveTarget(const std::string& path) const {
  std::string target = path;
  // With suffix ".exe", "tool" becomes "tool.exe". An empty suffix always matches, leaving the
  // path as it is.
  if (!endsWith(target, config_.Platform.exeSuffix))
    target += config_.Platform.exeSuffix;
  struct stat st {};
  // lstat inspects the link itself rather than what it points to.
  if (::lstat(target.c_str(), &st) != 0)
    return std::unexpected(Error::wrap("获取文件信息失败: ", systemError("lstat", target, errno)));
  if (S_ISLNK(st.st_mode)) {
    // Resolves the whole chain of links to an absolute path. realpath allocates the result, which
    // is freed once copied.
    char* resolved = ::realpath(target.c_str(), nullptr);
    if (!resolved)
      return std::unexpected(
          Error::wrap("解析符号链接失败: ", systemError("realpath", target, errno)));
    target = resolved;
    std::free(resolved);
  }
  return target;
}

Result<void> Updater::UpdateTo(const Context& ctx, const std::string& path) const {
  // The target is checked before any network access, so a missing file fails without contacting
  // the server.
  auto target = resolveTarget(path);
  if (!target)
    return std::unexpected(target.error());
  Logger& log = *config_.Logger;

  auto check = CheckForUpdates(ctx);
  if (!check) {
    log.Error("检查更新失败: %v", check.error());
    return std::unexpected(check.error());
  }
  const auto& [newer, latest] = *check;
  if (!newer) {
    // Nothing is downloaded and the call still succeeds.
    log.Info("无需更新");
    return {};
  }

  log.Info("准备下载版本 %s", latest);
  auto update = source_.GetUpdateInfo(ctx, latest);
  if (!update) {
    log.Error("获取更新信息失败: %v", update.error());
    return std::unexpected(Error::wrap("获取更新信息失败: ", update.error()));
  }
  // Installing unverified code is never an option: without a digest there is nothing to check.
  if (update->Checksum.empty()) {
    Error refused("更新文件缺少MD5校验值，拒绝安装");
    log.Error("校验更新文件失败: %v", refused);
    return std::unexpected(refused);
  }

  log.Info("开始下载更新文件");
  auto body = source_.DownloadFile(ctx, latest);
  if (!body) {
    log.Error("下载更新文件失败: %v", body.error());
    return std::unexpected(Error::wrap("下载更新文件失败: ", body.error()));
  }
  // The digest needs every byte before any of them is used, so the whole body is held in memory.
  auto bytes = readAll(**body);
  body->reset(); // the connection is done with; close it now rather than at the end
  if (!bytes) {
    log.Error("下载更新文件失败: %v", bytes.error());
    return std::unexpected(Error::wrap("下载更新文件失败: ", bytes.error()));
  }
  const std::string actual = md5Hex(*bytes);
  // The expected checksum may use either letter case.
  if (!equalsIgnoringCase(actual, update->Checksum)) {
    Error mismatch(formatText("文件校验失败: 期望 %s, 实际 %s", update->Checksum, actual));
    log.Error("校验更新文件失败: %v", mismatch);
    return std::unexpected(mismatch);
  }

  log.Info("开始替换可执行文件");
  // Reads from the verified bytes, which outlive this call's use of the reader.
  MemoryReader verified(*bytes);
  // A null Files falls back to the real file system.
  FileOps& fs = config_.Files ? *config_.Files : systemFileOps();
  return uncompressAndUpdate(verified, update->DownloadURL, *target, config_.Platform, fs);
}

Result<void> Updater::UpdateSelf(const Context& ctx) const {
  // A failure to find the running executable is returned unwrapped.
  auto exe = executablePath();
  if (!exe)
    return std::unexpected(exe.error());
  return UpdateTo(ctx, *exe);
}

Result<LatestVersionInfo> Updater::GetLatestVersionInfo(const Context& ctx) const {
  return source_.GetLatestVersionInfo(ctx);
}

Result<std::string> Updater::GetChangelog(const Context& ctx, const std::string& version) const {
  return source_.GetChangelog(ctx, version);
}

} // namespace vantrel::updater
