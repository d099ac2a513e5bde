/*
 * Tests UpdaterService end to end against a Site from the test support: a served newer release, a
 * site that serves nothing, log creation, and two services updating one executable at once. Each
 * test builds a service, calls the forwarding methods in the order a page would (check, manifest,
 * update), then inspects the target file, the server's request list and update.log. OverlapProbe
 * wraps the real file operations and is shared by both services in the last test, so one set of
 * counters sees both threads; it counts a replacement from each write until the rename onto the
 * target.
 */
#include "update_test_support.hpp"

#include "updater/replace.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace vantrel::update::testing {
namespace {

// Reads the whole log at once and splits it on newlines; getline drops the final newline, so no
// empty last entry appears.
std::vector<std::string> logLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(readFile(path));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(UpdaterService, ForwardsToTheEngineAndInstallsANewerRelease) {
  Site site;
  site.offer("v1.0.1");
  auto service = site.service();
  ASSERT_TRUE(service);
  EXPECT_EQ(service->Version(), "v1.0.0");

  auto check = service->CheckForUpdates();
  ASSERT_TRUE(check) << check.error().text();
  // v1.0.0 running and v1.0.1 offered gives newer = true together with the site's version string.
  EXPECT_EQ(*check, std::make_tuple(true, std::string("v1.0.1")));

  // The page receives the manifest with its own keys.
  auto info = service->GetLatestVersionInfo();
  ASSERT_TRUE(info) << info.error().text();
  const nlohmann::json page = *info;
  const std::string key = ::vantrel::updater::Platform::host().key();
  EXPECT_EQ(page["version"], "v1.0.1");
  EXPECT_TRUE(page.contains("releaseDate") && page.contains("description") &&
              page.contains("changelogUrl"));
  EXPECT_EQ(page["downloads"][key]["url"], site.server.url("/release/vantrel.zip"));
  // 32 characters is the length of an MD5 digest in hex.
  EXPECT_EQ(page["downloads"][key]["md5"].get<std::string>().size(), 32u);

  // Cleared so that the last recorded request belongs to the update, not to the check or the
  // manifest fetch.
  site.server.clearRequests();
  auto updated = service->UpdateSelf();
  ASSERT_TRUE(updated) << updated.error().text();
  EXPECT_EQ(readFile(site.target), newBytes);
  // Version returns the build-time constant, so replacing the file does not change it.
  EXPECT_EQ(service->Version(), "v1.0.0"); // the new version runs from the next start
  EXPECT_EQ(site.server.requests().back(), "/release/vantrel.zip");

  // Check, manifest fetch and update all went to the service's own log.
  std::vector<std::string> infos;
  // Keeps only the text after each "[INFO] " marker; adding 7 skips the marker's seven characters
  // and drops whatever prefix comes before it.
  for (const auto& line : logLines(site.dir / "update.log"))
    if (auto at = line.find("[INFO] "); at != std::string::npos)
      infos.push_back(line.substr(at + 7));
  const std::vector<std::string> updateLines = {
      "开始检查更新",     "当前版本: v1.0.0, 最新版本: v1.0.1",
      "发现新版本",       "准备下载版本 v1.0.1",
      "开始下载更新文件", "开始替换可执行文件"};
  ASSERT_GE(infos.size(), updateLines.size());
  // Only the last six INFO lines are compared, since earlier lines may come from creation; six
  // equals updateLines.size().
  EXPECT_EQ(std::vector(infos.end() - 6, infos.end()), updateLines);
}

TEST(UpdaterService, EngineErrorsReachTheCallerWithTheirText) {
  Site site; // nothing served: the manifest is answered with 404
  auto service = site.service();
  ASSERT_TRUE(service);
  auto check = service->CheckForUpdates();
  ASSERT_FALSE(check);
  // The check wraps the engine's message in one more prefix, while the manifest call below passes
  // the engine's text unchanged.
  EXPECT_EQ(check.error().text(), "获取最新版本失败: 获取最新版本失败,状态码: 404");
  auto info = service->GetLatestVersionInfo();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().text(), "获取最新版本失败,状态码: 404");
  EXPECT_FALSE(service->UpdateSelf());
  // A failed update leaves the target's old bytes in place.
  EXPECT_EQ(readFile(site.target), oldBytes);
}

TEST(UpdaterService, TheLogLivesInTheWorkingDirectoryAndItsFailureStopsCreation) {
  TempDir dir;
  const auto previous = std::filesystem::current_path();
  // The default log path is relative, so the working directory is switched before creation and
  // restored right after, before any assertion can return early.
  std::filesystem::current_path(dir.path());
  auto made = UpdaterService::NewUpdaterService();
  std::filesystem::current_path(previous);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_TRUE(exists(dir / "update.log"));

  // A plain file named file means the folder for file/update.log cannot be created.
  writeFile(dir / "file", "a file where a folder is needed");
  UpdaterService::Options o;
  o.logPath = dir / "file/update.log";
  auto blocked = UpdaterService::NewUpdaterService(o);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().text().starts_with("创建日志目录失败: ")) << blocked.error().text();
}

// Real file operations that note how many replacements of the target are under way at once.
// The first replacement to start waits a little for a second one, which can only come when
// nothing keeps them apart.
class OverlapProbe final : public ::vantrel::updater::FileOps {
public:
  explicit OverlapProbe(std::string target) : target_(std::move(target)) {}

  // The lock is released before the real write, so a second writer can enter while the first one
  // is still waiting or writing.
  Result<void> writeFile(const std::string& path, std::string_view data, unsigned mode) override {
    {
      std::unique_lock lock(mu_);
      ++active_;
      most_ = std::max(most_, active_);
      cv_.notify_all();
      // Waits up to 500 ms for a second replacement; when updates are kept apart the first writer
      // times out with active_ still 1.
      cv_.wait_for(lock, std::chrono::milliseconds(500), [this] { return active_ > 1; });
    }
    return real().writeFile(path, data, mode);
  }
  Result<void> remove(const std::string& path) override { return real().remove(path); }
  Result<void> rename(const std::string& from, const std::string& to) override {
    auto r = real().rename(from, to);
    // Only the rename onto the target ends a replacement; other renames leave the count alone.
    if (to == target_) { // the new file is in place: this replacement is over
      std::lock_guard lock(mu_);
      --active_;
    }
    return r;
  }
  Result<void> setHidden(const std::string& path) override { return real().setHidden(path); }

  int most() const {
    std::lock_guard lock(mu_);
    return most_;
  }

private:
  // Every operation ends in the system file operations, so the update really happens on disk.
  static ::vantrel::updater::FileOps& real() { return ::vantrel::updater::systemFileOps(); }
  std::string target_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  // active_ counts replacements between a write and the rename onto the target, and most_ the
  // largest value it reached; both are guarded by mu_.
  int active_ = 0;
  int most_ = 0;
};

TEST(UpdaterService, TwoUpdatesOfOneExecutableNeverOverlap) {
  Site site;
  site.offer("v1.0.1");
  auto probe = std::make_shared<OverlapProbe>(site.target);
  // Two services, as the page's and the close-time one are.
  auto first = UpdaterService::NewUpdaterService(site.options(probe));
  auto second = UpdaterService::NewUpdaterService(site.options(probe));
  ASSERT_TRUE(first && second);

  Result<void> a, b;
  std::thread ta([&] { a = (*first)->UpdateSelf(); });
  std::thread tb([&] { b = (*second)->UpdateSelf(); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_TRUE(b) << b.error().text();
  // A peak of 1 means no write of one update began while the other was between its write and its
  // rename onto the target.
  EXPECT_EQ(probe->most(), 1);
  EXPECT_EQ(readFile(site.target), newBytes);
  // The staged new file is gone once both updates have finished.
  EXPECT_FALSE(exists(::vantrel::updater::newFilePath(site.target)));
}

} // namespace
} // namespace vantrel::update::testing
