#pragma once
// Fixtures shared by the engine's tests: a loopback release site, temporary folders, archives
// built on the spot and a logger that records its lines.

#include "updater/logger.hpp"

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel::updater::testing {

class TempDir {
public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool exists(const std::string& path);

// A release site on 127.0.0.1 with a free port. Every GET is recorded, then answered by the
// handler registered for its exact path, or with 404.
class ReleaseServer {
public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  ReleaseServer();
  ~ReleaseServer();

  std::string url(const std::string& path) const;
  void on(const std::string& path, Handler h);
  void serve(const std::string& path, std::string body, int status = 200,
             std::string contentType = "application/octet-stream");
  std::vector<std::string> requests() const;
  void clearRequests();
  const httplib::Request* lastRequestTo(const std::string& path) const;

private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> requests_;
  std::map<std::string, httplib::Request> last_;
};

// {"version": ..., "downloads": {key: {"url", "md5"}}, "changelogUrl": ...}
std::string manifestJson(const std::string& version, const std::string& key, const std::string& url,
                         const std::string& md5, const std::string& changelogUrl = "");

struct Member {
  std::string name;
  std::string content;
  bool directory = false;
};
std::string makeZip(const std::vector<Member>& members, bool stored = false);
std::string makeTar(const std::vector<Member>& members);
std::string makeTarGz(const std::vector<Member>& members);
// A single-file gzip; the header stores name when given.
std::string makeGzip(const std::string& content, std::optional<std::string> name);

class RecordingLogger final : public Logger {
public:
  std::vector<std::string> lines() const;

protected:
  void log(std::string_view tag, std::string_view format,
           const std::vector<std::string>& values) override;

private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

} // namespace vantrel::updater::testing
