/*
 * Runs the service binary as a child process on a port it picks itself, with its own data folder,
 * and makes the HTTP calls and sign-in steps tests need. The constructor forks and execs the
 * binary and reads its stdout until the ready line gives the port; every later call goes to that
 * port. stop and the destructor end the child, and the destructor removes the folder only if the
 * object made it. Sign-in relies on the service appending each SMS code to sms_outbox.jsonl in the
 * data folder, which lastCode reads back. The request builders sign their fields with computeSign.
 */
#include "service_process.hpp"

#include "crypto.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

namespace vantrel::service::testing {

ServiceProcess::ServiceProcess(std::vector<std::string> flags,
                               std::map<std::string, std::string> env, std::string dataDir)
    : dataDir_(std::move(dataDir)) {
  if (dataDir_.empty()) {
    // mkdtemp replaces the trailing XXXXXX in place, so it is given the string's own buffer and
    // the string then holds the created path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-service-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    dataDir_ = tmpl;
    ownsDataDir_ = true;
  }
  // Port 0 lets the service choose a free port; caller flags follow the fixed ones.
  std::vector<std::string> args = {VANTREL_SERVICE_BIN, "--listen", "127.0.0.1:0", "--data",
                                   dataDir_};
  args.insert(args.end(), flags.begin(), flags.end());

  int out[2];
  if (::pipe(out) != 0)
    throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  // In the child, stdout is redirected into the pipe and both original ends are closed. The
  // environment is applied before exec, and _exit(127) reports a failed exec without running
  // atexit handlers inherited from the parent.
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    for (const auto& [k, v] : env)
      ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);

  // The service prints its address once it is ready; wait for that line, within bounds.
  const std::regex ready(R"(listening on http://127\.0\.0\.1:(\d+))");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::smatch m;
  // Output is accumulated in output_ so a ready line split across reads still matches. poll waits
  // 200 ms at a time until the 60 s deadline, and a read of zero or an error means the child
  // closed stdout, which ends the wait.
  while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0)
      continue;
    char buf[512];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0)
      break;
    output_.append(buf, static_cast<std::size_t>(n));
    if (std::regex_search(output_, m, ready))
      port_ = std::stoi(m[1]);
  }
  ::close(out[0]); // later lines are not needed; the service ignores SIGPIPE
  // The captured output goes into the exception so a failed start shows what the service printed.
  if (port_ == 0) {
    stop();
    throw std::runtime_error("vantrel-service did not start: " + output_);
  }
}

ServiceProcess::~ServiceProcess() {
  stop();
  if (ownsDataDir_) {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dataDir_, ec);
  }
}

// SIGTERM is followed by up to 100 polls 50 ms apart, about 5 s in all, then SIGKILL and a
// blocking wait. Setting pid_ to -1 makes later calls return at once.
void ServiceProcess::stop() {
  if (pid_ <= 0)
    return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    ::usleep(50'000);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

ApiReply ServiceProcess::call(const std::string& method, const std::string& path,
                              const std::optional<json>& body, const std::string& token,
                              const httplib::Headers& extra) {
  // Each call opens its own client with a 30 s read timeout, and the token goes out as the
  // Authorization value with no prefix added.
  httplib::Client cli("127.0.0.1", port_);
  cli.set_read_timeout(30);
  cli.set_url_encode(false); // the path goes out byte for byte, as the program sends it
  httplib::Headers headers = extra;
  headers.emplace("Accept", "application/json, text/plain, */*");
  if (!token.empty())
    headers.emplace("Authorization", token);
  const std::string url = "//api" + path;
  const std::string text = body ? body->dump() : std::string();
  // A method other than the four leaves r as this failed result, so it throws as a failed request.
  httplib::Result r{nullptr, httplib::Error::Unknown};
  if (method == "GET")
    r = cli.Get(url, headers);
  else if (method == "POST")
    r = body ? cli.Post(url, headers, text, "application/json") : cli.Post(url, headers);
  else if (method == "PUT")
    r = cli.Put(url, headers, text, "application/json");
  else if (method == "DELETE")
    r = cli.Delete(url, headers, text, "application/json");
  if (!r)
    throw std::runtime_error("request failed: " + httplib::to_string(r.error()));
  ApiReply reply;
  reply.status = r->status;
  reply.body = json::parse(r->body, nullptr, false);
  // A non-JSON body becomes null, so code() gives -1 and message() gives "".
  if (reply.body.is_discarded())
    reply.body = nullptr;
  return reply;
}

std::string ServiceProcess::lastCode(const std::string& mobile) const {
  std::ifstream in(dataDir_ + "/sms_outbox.jsonl");
  std::string line, code;
  // Later lines overwrite earlier ones, so the newest code for the number wins; a missing file
  // gives "".
  while (std::getline(in, line)) {
    auto j = json::parse(line, nullptr, false);
    if (j.is_object() && j.value("mobile", "") == mobile)
      code = j.value("code", "");
  }
  return code;
}

// Counts every line, blank ones included, and gives 0 when the file does not exist.
std::size_t ServiceProcess::outboxLines() const {
  std::ifstream in(dataDir_ + "/sms_outbox.jsonl");
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);)
    ++n;
  return n;
}

std::int64_t ServiceProcess::now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

json ServiceProcess::smsRequest(const std::string& mobile, const std::string& uuid,
                                std::int64_t ts) {
  // The signed text is the fields joined with no separator, e.g. "86" + "13900000001" + uuid +
  // "42" for ts 42; login adds the code after the mobile and refresh signs uuid and ts alone.
  return {{"area_code", "86"},
          {"mobile", mobile},
          {"uuid", uuid},
          {"time_stamp", ts},
          {"sign", computeSign("86" + mobile + uuid + std::to_string(ts))}};
}

json ServiceProcess::loginRequest(const std::string& mobile, const std::string& code,
                                  const std::string& uuid, std::int64_t ts) {
  return {
      {"area_code", "86"}, {"mobile", mobile},
      {"sms_code", code},  {"uuid", uuid},
      {"time_stamp", ts},  {"sign", computeSign("86" + mobile + code + uuid + std::to_string(ts))}};
}

json ServiceProcess::refreshRequest(const std::string& uuid, std::int64_t ts) {
  return {{"uuid", uuid}, {"time_stamp", ts}, {"sign", computeSign(uuid + std::to_string(ts))}};
}

ServiceProcess::Account ServiceProcess::signIn(const std::string& mobile, const std::string& uuid) {
  // The code is read from the outbox between the two requests; either refusal throws with the
  // service's message.
  auto sent = call("POST", "/v1/auth/sms_code", smsRequest(mobile, uuid));
  if (sent.code() != 0)
    throw std::runtime_error("sms_code refused: " + sent.message());
  auto r = call("POST", "/v1/auth/login", loginRequest(mobile, lastCode(mobile), uuid));
  if (r.code() != 0)
    throw std::runtime_error("login refused: " + r.message());
  return {r.data().at("token").get<std::string>(), r.data().at("uid").get<std::string>()};
}

} // namespace vantrel::service::testing
