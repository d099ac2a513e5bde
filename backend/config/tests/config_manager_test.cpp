// Reading and writing through ConfigManager: expiry, the failure table, and writes that overlap
// in threads, in processes and with a writer killed mid-way.

#include "config_test_support.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <regex>
#include <thread>

// Declared for posix_spawn, so each spawned writer gets this process's environment.
extern char** environ;

namespace vantrel::config::testing {
namespace {

using namespace std::chrono_literals;

// The largest lifetime whose nanoseconds fit in a signed 64-bit count: 153,722,867 × 60 =
// 9,223,372,020 s, below the 9,223,372,036.85 s limit, while one more minute reaches 9,223,372,080
// s.
constexpr std::int64_t kMaxMinutes = 153'722'867;

// 1440 minutes is 24 h, and the expiry instant itself still counts as live: the value comes back
// at written + 24h and the default only one nanosecond later.
TEST(ConfigExpiry, ReadableUntilAndAtTheInstantThenDefault) {
  Harness h;
  ASSERT_TRUE(h.manager.WriteConfig("new_version", "v2", 1440));
  // Kept because the clock is moved below and each step is measured from the moment of writing.
  SysNanos written = h.clock;
  EXPECT_EQ(h.manager.ReadConfig("new_version", "def"), "v2");
  h.clock = written + 24h;
  EXPECT_EQ(h.manager.ReadConfig("new_version", "def"), "v2");
  h.clock = written + 24h + 1ns;
  EXPECT_EQ(h.manager.ReadConfig("new_version", "def"), "def");
  // A lapsed entry is only hidden, never removed.
  auto all = h.manager.readAll();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->Settings.at("new_version").Value, "v2");
}

// A lifetime of zero or less stores the zero time as expiry, which reads treat as never lapsing
// however far the clock is moved.
TEST(ConfigExpiry, LifetimesBelowOneMinuteNeverLapse) {
  Harness h;
  ASSERT_TRUE(h.manager.WriteConfig("zero", "a", 0));
  ASSERT_TRUE(h.manager.WriteConfig("negative", "b", -1440));
  h.clock += 1000 * 24h * 365;
  EXPECT_EQ(h.manager.ReadConfig("zero", "def"), "a");
  EXPECT_EQ(h.manager.ReadConfig("negative", "def"), "b");
  auto all = h.manager.readAll();
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->Settings.at("zero").Expires.isZero());
  EXPECT_TRUE(all->Settings.at("negative").Expires.isZero());
}

TEST(ConfigExpiry, HugeLifetimesClampInsteadOfWrapping) {
  // Pins the zone so Time::local gives the same offset on every machine.
  ScopedTimeZone tz("UTC");
  Harness h;
  ASSERT_TRUE(h.manager.WriteConfig("max", "a", kMaxMinutes));
  ASSERT_TRUE(h.manager.WriteConfig("past_max", "b", kMaxMinutes + 1));
  ASSERT_TRUE(h.manager.WriteConfig("int64_max", "c", std::numeric_limits<std::int64_t>::max()));
  auto all = h.manager.readAll();
  ASSERT_TRUE(all);
  auto base = Time::local(h.clock);
  auto at = [&](const char* k) { return all->Settings.at(k).Expires; };
  // now + 153,722,867 min = now + 9,223,372,020 s exactly.
  EXPECT_EQ(at("max").unixSeconds() - base.unixSeconds(), kMaxMinutes * 60);
  // Past it: now + INT64_MAX ns (9,223,372,036.854775807 s), the latest expiry there is.
  auto clamped = Time::fromParts(base.unixSeconds() + 9'223'372'036, base.nanos() + 854'775'807, 0);
  EXPECT_TRUE(at("past_max").sameInstant(clamped));
  EXPECT_TRUE(at("int64_max").sameInstant(clamped));
  // The clamped expiry lies centuries ahead, so the entry is still readable.
  EXPECT_EQ(h.manager.ReadConfig("int64_max", "def"), "c");
}

TEST(ConfigExpiry, OtherEntriesSurviveAWriteUnchanged) {
  ScopedTimeZone tz("UTC");
  Harness h;
  // Hand-made entries: one lapsed long ago, written with an offset other than the local one.
  Config before;
  // The +08:00 offset and the .5 fraction differ from what a writer in UTC would produce, so the
  // byte check at the end shows this entry was carried over as written, not re-expressed in local
  // time.
  before.Settings["lapsed"] = {"old", *Time::parseRFC3339("2020-01-01T08:00:00.5+08:00")};
  before.Settings["later"] = {"x", *Time::parseRFC3339("2099-01-01T00:00:00Z")};
  before.Settings["never"] = {"y", Time{}};
  ASSERT_TRUE(h.manager.writeAll(before));
  // Lapsed, so hidden from reads, yet the write below must keep it.
  EXPECT_EQ(h.manager.ReadConfig("lapsed", "def"), "def");

  ASSERT_TRUE(h.manager.WriteConfig("new", "z", 0));
  auto after = h.manager.readAll();
  ASSERT_TRUE(after);
  Config expected = before;
  expected.Settings["new"] = {"z", Time{}};
  // Every hand-made entry, the lapsed one included, must come back beside the new one.
  EXPECT_EQ(*after, expected);
  EXPECT_NE(readBytes(h.dir.file()).find(R"("expires": "2020-01-01T08:00:00.5+08:00")"),
            std::string::npos);
}

// The failure table: what reads give, what writes give and log, and that the file stays as it
// was whenever the write fails.
TEST(ConfigFailures, Table) {
  // One row per broken or missing setup: writes tells whether WriteConfig is expected to succeed,
  // logged the prefix of the single line a failed write logs.
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> setup;
    bool writes;
    const char* logged; // nullptr: nothing logged
  };
  const Case cases[] = {
      {"no file yet", [](const fs::path&) {}, true, nullptr},
      {"a folder where the file should be",
       [](const fs::path& d) { fs::create_directory(d / "config.json"); }, false,
       "Error reading config: "},
      {"not JSON", [](const fs::path& d) { writeBytes(d / "config.json", "settings=1"); }, false,
       "Error reading config: "},
      {"a number as value",
       [](const fs::path& d) {
         // A number where a string value is expected makes the whole file unreadable.
         writeBytes(d / "config.json", R"({"settings":{"k":{"value":7}}})");
       },
       false, "Error reading config: "},
      {"a bad time",
       [](const fs::path& d) {
         // "soon" is no RFC 3339 time, so parsing the file fails.
         writeBytes(d / "config.json", R"({"settings":{"k":{"value":"v","expires":"soon"}}})");
       },
       false, "Error reading config: "},
      {"empty file", [](const fs::path& d) { writeBytes(d / "config.json", ""); }, false,
       "Error reading config: "},
      {"JSON null", [](const fs::path& d) { writeBytes(d / "config.json", "null"); }, true,
       nullptr},
      {"object without settings",
       [](const fs::path& d) { writeBytes(d / "config.json", R"({"k":{"value":"v"}})"); }, true,
       nullptr},
      {"file cannot be written",
       [](const fs::path& d) {
         // The existing file is readable; the failure comes only when the new content is put in
         // place.
         writeBytes(d / "config.json", R"({"settings":{"other":{"value":"v"}}})");
         // The temporary file's name is taken by a folder that cannot be removed.
         fs::create_directories(d / "config.json.tmp" / "busy");
       },
       false, "Error writing config: "},
      {"lock file cannot be opened",
       [](const fs::path& d) { fs::create_directories(d / "config.json.lock"); }, false,
       "Error writing config: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    c.setup(h.dir.path());
    // A folder cannot be read as bytes, so only its presence is recorded.
    bool dirBefore = fs::is_directory(h.dir.file());
    std::string before = dirBefore ? "" : readBytes(h.dir.file());

    // In every row the read gives the default: the key is absent, sits outside "settings", or the
    // file cannot be read.
    EXPECT_EQ(h.manager.ReadConfig("k", "def"), "def");
    EXPECT_EQ(h.manager.WriteConfig("new", "v", 0), c.writes);
    if (c.writes) {
      EXPECT_EQ(h.manager.ReadConfig("new", "def"), "v");
      auto all = h.manager.readAll();
      ASSERT_TRUE(all);
      // Just the new key: nothing from a null document or from keys outside "settings" is carried
      // into the rewritten file.
      EXPECT_EQ(all->Settings.size(), 1u);
      EXPECT_TRUE(h.lines.empty());
      continue;
    }
    // A failed write leaves the file, or the folder in its place, exactly as it was.
    EXPECT_EQ(fs::is_directory(h.dir.file()), dirBefore);
    if (!dirBefore) {
      EXPECT_EQ(readBytes(h.dir.file()), before);
    }
    EXPECT_FALSE(fs::is_regular_file(h.dir.path() / "config.json.tmp")); // no stray half-file
    // One line in all, the failed write's; the read before it falls back to the default without
    // logging.
    ASSERT_EQ(h.lines.size(), 1u);
    // The line is a "YYYY/MM/DD HH:MM:SS " stamp, the row's prefix, a non-empty message and one
    // newline.
    std::regex line(std::string(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )") + c.logged +
                    R"(.+\n$)");
    EXPECT_TRUE(std::regex_match(h.lines[0], line)) << h.lines[0];
    // Still failing, never repaired.
    EXPECT_FALSE(h.manager.WriteConfig("new", "v", 0));
  }
}

// With no log function given, lines go to standard error; an empty file cannot be parsed, so the
// write fails while reading.
TEST(ConfigFailures, LinesGoToStandardError) {
  TempDir dir;
  writeBytes(dir.file(), "");
  ConfigManager m(ConfigManager::Options{.dir = dir.path(), .now = {}, .log = {}});
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(m.WriteConfig("k", "v", 0));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      err, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Error reading config: .+\n$)")))
      << err;
}

// The path follows the executable's resolved location whatever the current directory is.
TEST(ConfigLocation, BesideTheExecutableNotTheWorkingDirectory) {
  auto exe = fs::canonical("/proc/self/exe");
  auto path = ConfigManager().getConfigFilePath();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, exe.parent_path() / "config.json");
}

// Eight threads, each with its own manager on the same folder, write 200 distinct keys each; all 8
// × 200 = 1600 entries must be there, so every write has to see those finished before it.
TEST(ConfigConcurrency, EightThreadsLoseNoWrite) {
  TempDir dir;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&dir, t] {
      ConfigManager m(ConfigManager::Options{.dir = dir.path(), .now = {}, .log = {}});
      for (int i = 0; i < 200; ++i)
        EXPECT_TRUE(m.WriteConfig("t" + std::to_string(t) + "_" + std::to_string(i), "v", 0));
    });
  }
  for (auto& th : threads)
    th.join();
  auto all =
      ConfigManager(ConfigManager::Options{.dir = dir.path(), .now = {}, .log = {}}).readAll();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->Settings.size(), 1600u);
}

// Starts the config_writer helper on dir with the given key prefix and count; a count of 0 makes
// it write until killed. Returns -1 if the process cannot be started.
pid_t spawnWriter(const fs::path& dir, const std::string& prefix, int count) {
  std::string d = dir.string(), c = std::to_string(count);
  std::string exe = CONFIG_WRITER;
  // posix_spawn takes non-const char* arguments; the strings behind them outlive the call.
  char* argv[] = {exe.data(), d.data(), const_cast<char*>(prefix.c_str()), c.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0)
    return -1;
  return pid;
}

// Waits for the child, retrying when a signal interrupts waitpid, and returns the raw status for
// the WIF macros.
int waitExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Keys a0…a499 and b0…b499 never collide, so 1000 entries mean neither process lost a write to the
// other.
TEST(ConfigConcurrency, TwoProcessesLoseNoWrite) {
  TempDir dir;
  pid_t a = spawnWriter(dir.path(), "a", 500);
  pid_t b = spawnWriter(dir.path(), "b", 500);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  int sa = waitExit(a), sb = waitExit(b);
  EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
  EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
  auto all =
      ConfigManager(ConfigManager::Options{.dir = dir.path(), .now = {}, .log = {}}).readAll();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->Settings.size(), 1000u);
}

// Each round a writer cycling over 50 keys, with values of 0 to 1800 bytes, is killed with SIGKILL
// after 0–4 ms; whatever it leaves must still parse.
TEST(ConfigCrashSafety, WriterKilledAtRandomMomentsLeavesAReadableFile) {
  TempDir dir;
  ConfigManager reader(ConfigManager::Options{.dir = dir.path(), .now = {}, .log = {}});
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delayUs(0, 4000);
  int parsed = 0;
  for (int round = 0; round < 200; ++round) {
    pid_t pid = spawnWriter(dir.path(), "k", 0);
    ASSERT_GT(pid, 0);
    // A random delay, so kills land at different points of a write.
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    ::kill(pid, SIGKILL);
    waitExit(pid);
    auto all = reader.readAll();
    ASSERT_TRUE(all) << "round " << round << ": " << all.error().text();
    // Counts rounds in which the file already held settings.
    parsed += all->Settings.empty() ? 0 : 1;
    // The next writer still works on what the killed one left.
    if (round % 50 == 49) {
      ASSERT_TRUE(reader.WriteConfig("check", std::to_string(round), 0));
    }
  }
  EXPECT_GT(parsed, 0); // the writers did get to write
}

} // namespace
} // namespace vantrel::config::testing
