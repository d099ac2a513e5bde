/*
 * Shared helpers for the updater tests. TempDir creates a unique folder and deletes it on
 * destruction. ReleaseServer runs a loopback HTTP server on its own thread; its one catch-all
 * route records each request and dispatches on the exact path to handlers that tests install or
 * replace while it runs. manifestJson builds a release manifest. makeZip, makeTar, makeTarGz and
 * makeGzip build archives in memory with libarchive and zlib. RecordingLogger collects formatted
 * log lines under a mutex for later inspection.
 */
#include "support.hpp"

#include "updater/format.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantrel::updater::testing {

TempDir::TempDir() {
  // mkdtemp replaces the "XXXXXX" suffix in place, which is why the writable string buffer is
  // passed.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-updater-XXXXXX").string();
  if (!::mkdtemp(tmpl.data()))
    throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened yields an empty string rather than an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool exists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symlink still counts as existing.
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

ReleaseServer::ReleaseServer() {
  // Writing to a connection the client has closed, as the refused-download test does, would
  // otherwise raise SIGPIPE and end the whole test process.
  std::signal(SIGPIPE, SIG_IGN);
  // Long enough that an unread body can only end by the client closing it.
  server_.set_write_timeout(120, 0);
  // One request per connection, so that stopping never waits for an idle keep-alive.
  server_.set_keep_alive_max_count(1);
  // The handler is copied out under the lock and run after it is released. A handler may then call
  // on() or serve() without deadlock, and a slow handler does not block other requests from being
  // recorded.
  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    Handler h;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req.path);
      // Only the latest request to each path is kept; lastRequestTo returns a pointer into this
      // map.
      last_[req.path] = req;
      if (auto it = handlers_.find(req.path); it != handlers_.end())
        h = it->second;
    }
    if (h)
      h(req, res);
    else
      res.status = 404;
  });
  // Binding to loopback on any free port lets test binaries run in parallel without port clashes.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0)
    throw std::runtime_error("cannot bind the test server");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Waiting here means a test's first request never meets a server that is not yet listening.
  while (!server_.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ReleaseServer::~ReleaseServer() {
  server_.stop();
  thread_.join();
}

std::string ReleaseServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// A later call for the same path replaces the earlier handler; tests rely on this to change
// responses mid-test.
void ReleaseServer::on(const std::string& path, Handler h) {
  std::lock_guard lock(mu_);
  handlers_[path] = std::move(h);
}

void ReleaseServer::serve(const std::string& path, std::string body, int status,
                          std::string contentType) {
  // The body and content type are captured by value, so the handler outlives the caller's strings.
  on(path, [body = std::move(body), status, contentType](const httplib::Request&,
                                                         httplib::Response& res) {
    res.status = status;
    res.set_content(body, contentType.c_str());
  });
}

std::vector<std::string> ReleaseServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void ReleaseServer::clearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

const httplib::Request* ReleaseServer::lastRequestTo(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = last_.find(path);
  return it == last_.end() ? nullptr : &it->second;
}

std::string manifestJson(const std::string& version, const std::string& key, const std::string& url,
                         const std::string& md5, const std::string& changelogUrl) {
  nlohmann::ordered_json j;
  j["version"] = version;
  j["releaseDate"] = "2024-08-31";
  j["description"] = "修复若干问题";
  // Exactly one downloads entry is written, under the given key.
  j["downloads"][key] = {{"url", url}, {"md5", md5}};
  // An empty changelogUrl is written as an empty string, not left out.
  j["changelogUrl"] = changelogUrl;
  return j.dump();
}

namespace {

// libarchive's write callback: every block is appended to the output string, and the full count is
// reported as written.
la_ssize_t appendTo(archive*, void* out, const void* buf, size_t n) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

std::string writeArchive(const std::vector<Member>& members,
                         const std::function<void(archive*)>& setup) {
  std::string out;
  archive* a = archive_write_new();
  setup(a);
  // Without this, libarchive pads the last block, which would add trailing zero bytes to the
  // archive.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, &appendTo, nullptr) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  for (const Member& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, m.directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, 0755);
    archive_entry_set_size(e, m.directory ? 0 : static_cast<la_int64_t>(m.content.size()));
    if (archive_write_header(a, e) != ARCHIVE_OK)
      throw std::runtime_error(archive_error_string(a));
    // Directories and empty files have a header but no data.
    if (!m.directory && !m.content.empty())
      archive_write_data(a, m.content.data(), m.content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

} // namespace

std::string makeZip(const std::vector<Member>& members, bool stored) {
  return writeArchive(members, [stored](archive* a) {
    archive_write_set_format_zip(a);
    if (stored)
      archive_write_set_options(a, "zip:compression=store");
  });
}

std::string makeTar(const std::vector<Member>& members) {
  return writeArchive(members, [](archive* a) { archive_write_set_format_pax_restricted(a); });
}

std::string makeTarGz(const std::vector<Member>& members) {
  return writeArchive(members, [](archive* a) {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  });
}

std::string makeGzip(const std::string& content, std::optional<std::string> name) {
  z_stream zs{};
  // windowBits of 16 + MAX_WBITS makes deflate write a gzip wrapper instead of a zlib one.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    throw std::runtime_error("deflateInit2");
  gz_header head{};
  std::string storedName = name.value_or("");
  // The header points into storedName, which must stay alive until deflate has run. With no name,
  // the zeroed header writes none.
  if (name)
    head.name = reinterpret_cast<Bytef*>(storedName.data());
  deflateSetHeader(&zs, &head);
  // The buffer is sized to deflateBound plus room for the header name, so a single Z_FINISH call
  // always completes.
  std::string out(deflateBound(&zs, content.size()) + 64 + storedName.size(), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  zs.avail_in = static_cast<uInt>(content.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END)
    throw std::runtime_error("deflate");
  // The buffer is trimmed to the bytes deflate actually produced.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::vector<std::string> RecordingLogger::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

void RecordingLogger::log(std::string_view tag, std::string_view format,
                          const std::vector<std::string>& values) {
  std::lock_guard lock(mu_);
  // The tag is joined to the filled message with no separator, so lines compare as, for example,
  // the tag followed directly by the text.
  lines_.push_back(std::string(tag) + fillFormat(format, values));
}

} // namespace vantrel::updater::testing
