/*
 * Tests the update engine end to end against a loopback ReleaseServer. It covers NewUpdater's
 * argument checks, the version comparison in CheckForUpdates, and the flow of UpdateTo: manifest
 * check, update info, download, MD5 verification, then replacement. The Engine fixture serves
 * latest.json below a base address ending in a slash, writes a target into a temporary folder, and
 * keeps one RecordingLogger, so tests can assert exact log lines, the order of requests and that a
 * failure leaves the target and its dotted siblings untouched. The last tests cover the outer
 * UpdateTo with its lock file, and UpdateLock across processes, using fork and pipes to hold the
 * lock in a child.
 */
#include "updater/self_update.hpp"
#include "updater/updater.hpp"

#include "support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vantrel::updater {
namespace {

using ::testing::ElementsAre;
using testing::exists;
using ::testing::HasSubstr;
using testing::manifestJson;
using testing::readFile;
using testing::RecordingLogger;
using testing::ReleaseServer;
using testing::TempDir;

const Platform windows{"windows", "amd64", ".exe"};

class Engine : public ::testing::Test {
protected:
  ReleaseServer site;
  TempDir dir;
  std::string target = dir / "tool.exe";
  // The same logger goes to every updater this fixture makes, so lines from all calls in one test
  // accumulate in order.
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  Context ctx = Context::background();

  void SetUp() override { testing::writeFile(target, "OLD EXECUTABLE"); }

  // The base address ends in a slash and requests show a second slash added before latest.json,
  // which is why the manifest is served at /release//latest.json.
  Updater makeUpdater(const std::string& current = "v1.0.0", const Platform& platform = windows) {
    auto u = NewUpdater({.CurrentVersion = current,
                         .BaseURL = site.url("/release/"),
                         .Logger = log,
                         .Platform = platform});
    // ASSERT_* cannot be used in a function that returns a value, so a failure is only recorded
    // here.
    EXPECT_TRUE(u);
    return std::move(*u);
  }

  // Offers version with the download at path; md5 defaults to the right digest.
  void offer(const std::string& version, const std::string& path, const std::string& download,
             std::optional<std::string> md5 = std::nullopt,
             const std::string& key = "windows-amd64") {
    // Tests call offer again to replace the manifest with other values or another platform key.
    site.serve("/release//latest.json",
               manifestJson(version, key, site.url(path), md5.value_or(md5Hex(download))));
    site.serve(path, download);
  }

  void expectUntouched() {
    EXPECT_EQ(readFile(target), "OLD EXECUTABLE");
    EXPECT_FALSE(exists(dir / ".tool.exe.new"));
    EXPECT_FALSE(exists(dir / ".tool.exe.old"));
  }

  // Stderr is captured and dropped so unpack log lines stay out of the test output; the logger
  // still records its own lines.
  Result<void> updateQuietly(const Updater& u, const std::string& path) {
    ::testing::internal::CaptureStderr();
    auto r = u.UpdateTo(ctx, path);
    ::testing::internal::GetCapturedStderr();
    return r;
  }
};

// The base address is checked before the version, so with both empty the address error is
// returned. When neither logger nor platform is given, a logger is still set and the platform key
// is the host's.
TEST(NewUpdater, ChecksTheBaseAddressFirst) {
  auto both = NewUpdater({.CurrentVersion = "", .BaseURL = ""});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().text(), "更新Url不能为空");
  auto version = NewUpdater({.CurrentVersion = "", .BaseURL = "http://h/"});
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().text(), "当前版本不能为空");
  auto ok = NewUpdater({.CurrentVersion = "v1.0.0", .BaseURL = "http://h/"});
  ASSERT_TRUE(ok);
  EXPECT_NE(ok->config().Logger, nullptr);
  EXPECT_EQ(ok->source().baseURL(), "http://h/");
  EXPECT_EQ(ok->config().Platform.key(), Platform::host().key());
}

// Only a greater version counts as newer: 1.0.0 without the v, a prerelease of the current version
// and an older one all give false, and the latest version is returned as served. An uppercase V
// fails to parse, and the error is both returned and logged as an ERROR line.
TEST_F(Engine, CheckReportsNewerAndTheLatestVersion) {
  const std::pair<const char*, bool> cases[] = {
      {"v1.0.1", true}, {"1.0.0", false}, {"v1.0.0-beta", false}, {"v0.9", false}};
  for (const auto& [latest, newer] : cases) {
    site.serve("/release//latest.json", manifestJson(latest, "windows-amd64", "u", "m"));
    auto r = makeUpdater().CheckForUpdates(ctx);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(std::get<0>(*r), newer) << latest;
    EXPECT_EQ(std::get<1>(*r), latest);
  }

  site.serve("/release//latest.json", manifestJson("V1.0.1", "windows-amd64", "u", "m"));
  auto bad = makeUpdater().CheckForUpdates(ctx);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "比较版本失败: 解析版本 V1.0.1 失败: Malformed version: V1.0.1");
  EXPECT_EQ(log->lines().back(),
            "[ERROR] 比较版本失败: 解析版本 V1.0.1 失败: Malformed version: V1.0.1");
}

// Each kind is chosen by its address ending: zip, tar.gz with the member in a folder, gzip with a
// stored name, and a raw file. The target is reset to OLD before each run.
TEST_F(Engine, UpdatesFromEveryKindOfDownload) {
  const std::string exe = "NEW EXECUTABLE \x7f\x45\x4c\x46" + std::string(100000, 'n');
  struct Kind {
    std::string path;
    std::string download;
  };
  const Kind kinds[] = {
      {"/files/tool.zip", testing::makeZip({{"tool.exe", exe}})},
      {"/files/tool.tar.gz", testing::makeTarGz({{"pkg/tool.exe", exe}})},
      {"/files/tool.exe.gz", testing::makeGzip(exe, "tool.exe")},
      {"/files/tool.exe", exe},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.path);
    testing::writeFile(target, "OLD EXECUTABLE");
    offer("v1.0.1", k.path, k.download);
    auto r = updateQuietly(makeUpdater(), target);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(readFile(target), exe);
    EXPECT_FALSE(exists(dir / ".tool.exe.old"));
    EXPECT_FALSE(exists(dir / ".tool.exe.new"));
  }
}

// Three manifest requests come before the download. The late-change case in
// FailuresAreWrappedAndLogged shows the third is made within the download step, after the check
// and the update info.
TEST_F(Engine, ASuccessfulUpdateLogsSixLinesAndMakesFourRequests) {
  offer("v1.0.1", "/files/tool.exe", "NEW");
  // A left-over new file from an earlier failure is emptied and rewritten.
  testing::writeFile(dir / ".tool.exe.new", std::string(5000, 'L'));
  site.clearRequests();
  auto r = updateQuietly(makeUpdater(), dir / "tool"); // ".exe" is appended
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(readFile(target), "NEW");
  EXPECT_FALSE(exists(dir / ".tool.exe.new"));
  EXPECT_THAT(log->lines(),
              ElementsAre("[INFO] 开始检查更新", "[INFO] 当前版本: v1.0.0, 最新版本: v1.0.1",
                          "[INFO] 发现新版本", "[INFO] 准备下载版本 v1.0.1",
                          "[INFO] 开始下载更新文件", "[INFO] 开始替换可执行文件"));
  EXPECT_THAT(site.requests(), ElementsAre("/release//latest.json", "/release//latest.json",
                                           "/release//latest.json", "/files/tool.exe"));
}

// When nothing is newer, only the manifest is fetched and the target and its siblings stay as they
// were.
TEST_F(Engine, NothingNewerMakesOneRequestAndFourLines) {
  offer("v1.0.0", "/files/tool.exe", "NEW");
  site.clearRequests();
  auto r = updateQuietly(makeUpdater(), target);
  ASSERT_TRUE(r) << r.error().text();
  expectUntouched();
  EXPECT_THAT(site.requests(), ElementsAre("/release//latest.json"));
  EXPECT_THAT(log->lines(),
              ElementsAre("[INFO] 开始检查更新", "[INFO] 当前版本: v1.0.0, 最新版本: v1.0.0",
                          "[INFO] 当前已是最新版本", "[INFO] 无需更新"));
}

// The ending is compared with its letter case, so tool.EXE becomes tool.EXE.exe, which does not
// exist. This fails before any log line or request.
TEST_F(Engine, TheTargetMustExistUnderItsExeName) {
  auto upper = updateQuietly(makeUpdater(), dir / "tool.EXE"); // looks for tool.EXE.exe
  ASSERT_FALSE(upper);
  EXPECT_TRUE(upper.error().text().starts_with("获取文件信息失败: ")) << upper.error().text();
  EXPECT_THAT(upper.error().text(), HasSubstr("tool.EXE.exe"));
  EXPECT_TRUE(log->lines().empty());
  EXPECT_TRUE(site.requests().empty());
}

// The update writes through the link: the link stays a link, the file it points to gets the new
// content, and no .old copy remains beside that file. Once the file is removed, the dangling link
// fails with the link-resolving error.
TEST_F(Engine, ASymbolicLinkIsFollowedToItsFile) {
  const std::string real = dir / "versions/tool.exe";
  std::filesystem::create_directories(dir / "versions");
  testing::writeFile(real, "OLD REAL");
  std::filesystem::remove(target);
  std::filesystem::create_symlink(real, target);
  offer("v1.0.1", "/files/tool.exe", "NEW");
  auto r = updateQuietly(makeUpdater(), target);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(std::filesystem::is_symlink(target));
  EXPECT_EQ(readFile(real), "NEW");
  EXPECT_FALSE(exists(dir / "versions/.tool.exe.old"));

  std::filesystem::remove(real);
  auto dangling = updateQuietly(makeUpdater(), target);
  ASSERT_FALSE(dangling);
  EXPECT_TRUE(dangling.error().text().starts_with("解析符号链接失败: ")) << dangling.error().text();
}

// A wrong digest fails after the download and before any replacement, and the sixth log line is
// the verification error.
TEST_F(Engine, ADigestMismatchChangesNothing) {
  offer("v1.0.1", "/files/tool.exe", "NEW", "00000000000000000000000000000000");
  auto r = updateQuietly(makeUpdater(), target);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "文件校验失败: 期望 00000000000000000000000000000000, 实际 " + md5Hex("NEW"));
  expectUntouched();
  const auto lines = log->lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "[INFO] 开始下载更新文件");
  EXPECT_TRUE(lines[5].starts_with("[ERROR] 校验更新文件失败: 文件校验失败: ")) << lines[5];

  // Letter case of the digest does not matter.
  std::string upper = md5Hex("NEW");
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  offer("v1.0.1", "/files/tool.exe", "NEW", upper);
  auto ok = updateQuietly(makeUpdater(), target);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(readFile(target), "NEW");
}

// An empty md5 is refused before the file is requested. Each checks that only manifest requests
// were made, whatever their number.
TEST_F(Engine, AnEntryWithoutDigestIsRefusedBeforeDownloading) {
  offer("v1.0.1", "/files/tool.exe", "NEW", "");
  site.clearRequests();
  auto r = updateQuietly(makeUpdater(), target);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "更新文件缺少MD5校验值，拒绝安装");
  expectUntouched();
  EXPECT_THAT(site.requests(), ::testing::Each("/release//latest.json"));
}

// Every scenario reuses the same site and logger; serve and on replace the handler for a path that
// already has one.
TEST_F(Engine, FailuresAreWrappedAndLogged) {
  // No manifest: two error lines, the check's error unchanged.
  auto noManifest = updateQuietly(makeUpdater(), target);
  ASSERT_FALSE(noManifest);
  // The returned error is the inner one, while the log gains a further line with an extra prefix.
  EXPECT_EQ(noManifest.error().text(), "获取最新版本失败: 获取最新版本失败,状态码: 404");
  EXPECT_THAT(log->lines(),
              ElementsAre("[INFO] 开始检查更新",
                          "[ERROR] 获取最新版本失败: 获取最新版本失败,状态码: 404",
                          "[ERROR] 检查更新失败: 获取最新版本失败: 获取最新版本失败,状态码: 404"));

  // A download answered 404: the status error stays reachable under the wrapper.
  site.serve("/release//latest.json",
             manifestJson("v1.0.1", "windows-amd64", site.url("/files/missing.exe"), "m"));
  auto missing = updateQuietly(makeUpdater(), target);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "下载更新文件失败: 下载文件失败,状态码: 404");
  // any searches the chain of causes, so the status error is found beneath the download prefix.
  EXPECT_TRUE(
      missing.error().any([](const Error& e) { return e.text() == "下载文件失败,状态码: 404"; }));
  expectUntouched();

  // A download cut off before its announced length: nothing is installed.
  site.serve("/release//latest.json",
             manifestJson("v1.0.1", "windows-amd64", site.url("/files/cut.exe"), md5Hex("NEW")));
  // The handler announces 1048576 bytes but sends 65536 and then stops, so the client sees a short
  // body.
  site.on("/files/cut.exe", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1 << 20, "application/octet-stream",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0)
                                 return false; // drop the connection half-way
                               static const std::string part(64 * 1024, 'c');
                               return sink.write(part.data(), part.size());
                             });
  });
  auto cut = updateQuietly(makeUpdater(), target);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().text().starts_with("下载更新文件失败: ")) << cut.error().text();
  expectUntouched();

  // No entry for this platform.
  offer("v1.0.1", "/files/tool.exe", "NEW", std::nullopt, "linux-amd64");
  // Only a linux-amd64 entry exists, so the windows-amd64 key is not found.
  auto noEntry = updateQuietly(makeUpdater(), target);
  ASSERT_FALSE(noEntry);
  EXPECT_EQ(noEntry.error().text(), "获取更新信息失败: 未找到平台 windows-amd64 的下载信息");

  // The manifest changes between the check and the update info.
  std::atomic<int> served{0};
  // The first answer says v1.0.1 and later ones v1.0.2, so the check finds an update but the
  // update-info step sees a different latest version.
  site.on("/release//latest.json", [&](const httplib::Request&, httplib::Response& res) {
    const std::string version = served++ == 0 ? "v1.0.1" : "v1.0.2";
    res.set_content(
        manifestJson(version, "windows-amd64", site.url("/files/tool.exe"), md5Hex("NEW")),
        "application/json");
  });
  auto moved = updateQuietly(makeUpdater(), target);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text(), "获取更新信息失败: 请求的版本 v1.0.1 与最新版本 v1.0.2 不匹配");

  // ... or only by the request inside the download.
  served = 0;
  site.on("/release//latest.json", [&](const httplib::Request&, httplib::Response& res) {
    // The first two answers agree on v1.0.1, so the check and the update info pass. The third,
    // fetched within the download, says v1.0.2 and fails that step.
    const std::string version = served++ < 2 ? "v1.0.1" : "v1.0.2";
    res.set_content(
        manifestJson(version, "windows-amd64", site.url("/files/tool.exe"), md5Hex("NEW")),
        "application/json");
  });
  auto movedLate = updateQuietly(makeUpdater(), target);
  ASSERT_FALSE(movedLate);
  EXPECT_EQ(movedLate.error().text(),
            "下载更新文件失败: 请求的版本 v1.0.1 与最新版本 v1.0.2 不匹配");
  expectUntouched();
}

// Without a Platform in the config, the host platform is used: its key selects the entry, and the
// tar member named name_os_arch matches. The free UpdateTo leaves the dotted .lock file beside the
// target.
TEST_F(Engine, HostPlatformUsesItsOwnKeyAndNoSuffix) {
  const Platform host = Platform::host();
  const std::string exe = dir / "vantrel";
  testing::writeFile(exe, "OLD");
  offer("v1.0.1", "/files/vantrel.tar.gz",
        testing::makeTarGz({{"vantrel_" + host.os + "_" + host.arch, "NEW HOST"}}), std::nullopt,
        host.key());
  auto u =
      NewUpdater({.CurrentVersion = "v1.0.0", .BaseURL = site.url("/release/"), .Logger = log});
  ASSERT_TRUE(u);
  ::testing::internal::CaptureStderr();
  auto r = UpdateTo(*u, exe); // the outer layer, with the update lock
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(readFile(exe), "NEW HOST");
  EXPECT_TRUE(exists(dir / ".vantrel.lock"));
}

// The lock file is the target's dotted name plus .lock in the same folder. A forked child takes
// the lock, reports through one pipe and waits on the other. A thread here tries to acquire it,
// must still be waiting after 200 ms, and gets it once the child is released and exits.
TEST(UpdateLockTest, ASecondHolderWaitsForTheFirst) {
  TempDir dir;
  const std::string target = dir / "tool";
  EXPECT_EQ(UpdateLock::lockFilePath(target), dir / ".tool.lock");

  // Another process holds the lock until told to let go.
  int toChild[2], fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit, so it runs no atexit handlers and flushes no stdio buffers
  // inherited from the parent.
  if (pid == 0) {
    auto lock = UpdateLock::acquire(target);
    char c = lock ? 'L' : 'E';
    (void)!::write(fromChild[1], &c, 1);
    (void)!::read(toChild[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  // Blocking on this read ensures the child already holds the lock before the waiter thread
  // starts.
  ASSERT_EQ(::read(fromChild[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');

  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    auto lock = UpdateLock::acquire(target);
    EXPECT_TRUE(lock) << lock.error().text();
    acquired = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(acquired) << "the lock was taken while another process held it";
  ASSERT_EQ(::write(toChild[1], "x", 1), 1);
  waiter.join();
  EXPECT_TRUE(acquired);
  int status = 0;
  ::waitpid(pid, &status, 0);

  // In a folder that does not exist, the lock file cannot be created, and the error carries the
  // lock prefix.
  auto nowhere = UpdateLock::acquire(dir / "missing/tool");
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().text().starts_with("获取更新锁失败: ")) << nowhere.error().text();
}

} // namespace
} // namespace vantrel::updater
