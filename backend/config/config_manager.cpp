#include "backend/config/config_manager.hpp"

#include "common/posix.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>
#include <mutex>
#include <system_error>

namespace vantrel::config {
namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "config.json";
// Beside the data file; a separate file because the data file is replaced on every write.
constexpr const char* kLockName = "config.json.lock";
constexpr const char* kTempName = "config.json.tmp";

class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const noexcept { return fd_; }
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = fd;
  }
  int release() noexcept { return std::exchange(fd_, -1); }

private:
  int fd_;
};

// Serialises writes within this process; the flock of FileLock does so across processes, and the
// mutex still holds where the file system offers no flock.
std::mutex& writeMutex() {
  static std::mutex m;
  return m;
}

Result<std::string> readFile(const fs::path& path, bool& missing) {
  missing = false;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      missing = true;
      return std::string();
    }
    return std::unexpected(systemError("open", path.string(), errno));
  }
  std::string data;
  struct stat st {};
  std::size_t size =
      ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  // Read straight into the string; keep going past the reported size in case the file grew.
  data.resize(size + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == data.size())
      data.resize(data.size() * 2);
    ssize_t n = ::read(fd.get(), data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(systemError("read", path.string(), errno));
    }
    if (n == 0)
      break;
    used += static_cast<std::size_t>(n);
  }
  data.resize(used);
  return data;
}

// Holds the cross-process write lock while alive.
class FileLock {
public:
  Result<void> acquire(const fs::path& dir) {
    if (auto r = makeDirs(dir.string()); !r)
      return r;
    fs::path path = dir / kLockName;
    fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (fd_.get() < 0)
      return std::unexpected(systemError("open", path.string(), errno));
    while (::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno == EINTR)
        continue;
      // A file system without flock still gets the in-process serialisation.
      if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) {
        fd_.reset();
        return {};
      }
      return std::unexpected(systemError("lock", path.string(), errno));
    }
    return {};
  }
  // Closing the descriptor releases the lock.

private:
  Fd fd_;
};

// Replaces path with data so that a reader sees the old file or the new one, never a part: a
// temporary file in the same folder, synced, then renamed over the old one. Callers hold the
// write lock, so the fixed temporary name is theirs alone.
Result<void> replaceFile(const fs::path& path, std::string_view data) {
  fs::path dir = path.parent_path();
  fs::path tmp = dir / kTempName;
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(systemError("remove", tmp.string(), errno));
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0)
    return std::unexpected(systemError("open", tmp.string(), errno));
  auto discard = [&](Error e) -> Result<void> {
    fd.reset();
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(e));
  };
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return discard(systemError("write", tmp.string(), errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0)
    return discard(systemError("sync", tmp.string(), errno));
  if (::close(fd.release()) != 0)
    return discard(systemError("close", tmp.string(), errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    return discard(systemError("rename", tmp.string(), errno));
  // Make the rename itself durable; the data is already safe, so a failure here is not reported.
  Fd dirFd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0)
    ::fsync(dirFd.get());
  return {};
}

Result<Config> readAt(const fs::path& path) {
  bool missing = false;
  auto data = readFile(path, missing);
  if (!data)
    return std::unexpected(data.error());
  if (missing)
    return Config{};
  return decodeConfig(*data);
}

Result<void> writeAt(const fs::path& path, const Config& config) {
  if (auto r = makeDirs(path.parent_path().string()); !r)
    return r;
  auto bytes = encodeConfig(config);
  if (!bytes)
    return std::unexpected(bytes.error());
  return replaceFile(path, *bytes);
}

// The largest lifetime whose nanoseconds fit a signed 64-bit count.
constexpr std::int64_t kMaxMinutes = std::numeric_limits<std::int64_t>::max() / 60'000'000'000;

} // namespace

SysNanos ConfigManager::now() const {
  if (options_.now)
    return options_.now();
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

void ConfigManager::logLine(std::string_view text) const {
  std::string line = localTimestamp();
  line += text;
  line += '\n';
  if (options_.log) {
    options_.log(line);
    return;
  }
  // One write per line, so lines from concurrent calls do not interleave.
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += static_cast<std::size_t>(n);
  }
}

Result<fs::path> ConfigManager::getConfigFilePath() const {
  if (!options_.dir.empty())
    return options_.dir / kFileName;
  auto exe = executablePath();
  if (!exe)
    return std::unexpected(exe.error());
  return fs::path(*exe).parent_path() / kFileName;
}

Result<Config> ConfigManager::readAll() const {
  auto path = getConfigFilePath();
  if (!path)
    return std::unexpected(path.error());
  return readAt(*path);
}

Result<void> ConfigManager::writeAll(const Config& config) const {
  auto path = getConfigFilePath();
  if (!path)
    return std::unexpected(path.error());
  std::lock_guard guard(writeMutex());
  FileLock lock;
  if (auto r = lock.acquire(path->parent_path()); !r)
    return r;
  return writeAt(*path, config);
}

std::string ConfigManager::ReadConfig(const std::string& key, const std::string& def) {
  auto config = readAll();
  if (!config)
    return def;
  auto it = config->Settings.find(key);
  if (it == config->Settings.end())
    return def;
  const Setting& s = it->second;
  if (s.Expires.isZero())
    return s.Value;
  // Still readable at exactly the instant of expiry.
  if (Time::local(now()).after(s.Expires))
    return def;
  return s.Value;
}

bool ConfigManager::WriteConfig(const std::string& key, const std::string& value,
                                std::int64_t minutes) {
  // One read-change-write cycle at a time, in this process and across copies of the program,
  // so overlapping writes do not lose each other's change.
  std::lock_guard guard(writeMutex());
  auto path = getConfigFilePath();
  if (!path) {
    logLine("Error reading config: " + path.error().text());
    return false;
  }
  FileLock lock;
  auto locked = lock.acquire(path->parent_path());

  auto config = readAt(*path);
  if (!config) {
    logLine("Error reading config: " + config.error().text());
    return false;
  }
  if (!locked) {
    logLine("Error writing config: " + locked.error().text());
    return false;
  }

  Time expires; // zero: never lapses
  if (minutes >= 1) {
    // Lifetimes past the largest signed 64-bit nanosecond span (153,722,867 minutes) are clamped
    // to that span, the latest expiry that can be represented, instead of wrapping around.
    std::int64_t span =
        minutes > kMaxMinutes ? std::numeric_limits<std::int64_t>::max() : minutes * 60'000'000'000;
    auto base = now().time_since_epoch().count();
    // Add in seconds + nanoseconds: now + span overflows a nanosecond count near the limit.
    std::int64_t sec = base / 1'000'000'000 + span / 1'000'000'000;
    std::int64_t nsec = base % 1'000'000'000 + span % 1'000'000'000;
    expires = Time::local(sec, static_cast<std::int32_t>(nsec));
  }
  config->Settings[key] = Setting{value, expires};

  if (auto r = writeAt(*path, *config); !r) {
    logLine("Error writing config: " + r.error().text());
    return false;
  }
  return true;
}

} // namespace vantrel::config
