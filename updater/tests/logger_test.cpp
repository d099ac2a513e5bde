/*
 * Tests the file logger against real files in a temporary folder. The covered behaviour is:
 * appending after existing content, the "YYYY/MM/DD HH:MM:SS [TAG] message" line shape, folder
 * creation and its error messages, behaviour after Close, whole lines under concurrent writers,
 * and the shared no-op logger.
 */
#include "updater/logger.hpp"

#include "support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

namespace vantrel::updater {
namespace {

using testing::readFile;
using testing::TempDir;

// getline drops the empty piece after a final '\n', so "a\nb\n" gives two lines. An empty line in
// the middle would still show up as an empty entry.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(UpdateLog, AppendsStampedTaggedLinesAfterExistingContent) {
  TempDir dir;
  const std::string path = dir / "update.log";
  // Content written before the logger opens the file shows that it appends rather than truncates.
  testing::writeFile(path, "earlier line\n");
  auto log = NewFileLogger(path);
  ASSERT_TRUE(log) << log.error().text();
  (*log)->Info("当前版本: %s, 最新版本: %s", "v1.0.0", "v1.0.1");
  (*log)->Error("下载更新文件失败: %v", Error("下载文件失败,状态码: 404"));
  (*log)->Info("already ends in a line break\n");
  ASSERT_TRUE((*log)->Close());

  const std::string text = readFile(path);
  ASSERT_EQ(text.back(), '\n');
  const auto lines = splitLines(text);
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_EQ(lines[0], "earlier line");
  // The timestamp prefix is four-digit year, month and day separated by slashes, then the time and
  // one space.
  const std::string stamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(stamp + R"(\[INFO\] 当前版本: v1\.0\.0, 最新版本: v1\.0\.1)")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex(stamp + R"(\[ERROR\] 下载更新文件失败: 下载文件失败,状态码: 404)")))
      << lines[2];
  EXPECT_TRUE(
      std::regex_match(lines[3], std::regex(stamp + R"(\[INFO\] already ends in a line break)")))
      << lines[3];
}

TEST(UpdateLog, CreatesMissingFoldersAndFailsWhereAFileBlocksThem) {
  TempDir dir;
  auto log = NewFileLogger(dir / "a/b/c/update.log");
  ASSERT_TRUE(log) << log.error().text();
  EXPECT_TRUE(testing::exists(dir / "a/b/c/update.log"));

  // A plain file where a folder must go makes folder creation fail. The wrapped error keeps the
  // underlying cause.
  testing::writeFile(dir / "file", "x");
  auto blocked = NewFileLogger(dir / "file/sub/update.log");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().text().starts_with("创建日志目录失败: ")) << blocked.error().text();
  EXPECT_NE(blocked.error().cause(), nullptr);

  // Creating the folder succeeds here, so the failure comes from opening, with a different prefix.
  auto unopenable = NewFileLogger(dir.path()); // a folder cannot be opened for writing
  ASSERT_FALSE(unopenable);
  EXPECT_TRUE(unopenable.error().text().starts_with("打开日志文件失败: "));
}

TEST(UpdateLog, DropsLinesAfterCloseAndFailsASecondClose) {
  TempDir dir;
  auto log = NewFileLogger(dir / "update.log");
  ASSERT_TRUE(log);
  (*log)->Info("one");
  ASSERT_TRUE((*log)->Close());
  (*log)->Info("two");
  (*log)->Error("three");
  // Only "one" reaches the file; both lines logged after Close are dropped without error.
  EXPECT_EQ(splitLines(readFile(dir / "update.log")).size(), 1u);
  auto again = (*log)->Close();
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().text(), ::testing::HasSubstr("file already closed"));
}

TEST(UpdateLog, LinesFromManyThreadsNeverInterleave) {
  TempDir dir;
  auto log = NewFileLogger(dir / "update.log");
  ASSERT_TRUE(log);
  std::vector<std::thread> threads;
  // 4 threads × 300 lines = 1200 lines, each padded with 200 characters. Every line must match the
  // whole shape, so a line split by another thread's write would fail.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i)
        (*log)->Info("线程 %d 第 %d 行 %s", t, i, std::string(200, 'x'));
    });
  for (auto& th : threads)
    th.join();
  const auto lines = splitLines(readFile(dir / "update.log"));
  ASSERT_EQ(lines.size(), 1200u);
  const std::regex shape(
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[INFO\] 线程 \d 第 \d+ 行 x{200})");
  for (const auto& line : lines)
    ASSERT_TRUE(std::regex_match(line, shape)) << line;
}

TEST(UpdateLog, NoOpLoggerIsOneSharedInstance) {
  EXPECT_EQ(NoOpLogger::instance(), NoOpLogger::instance());
  NoOpLogger::instance()->Info("nothing %s", "happens");
}

} // namespace
} // namespace vantrel::updater
