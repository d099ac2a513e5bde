// vantrel-service: the naming service the desktop program and its tests talk to.

#include "options.hpp"
#include "service.hpp"

#include <curl/curl.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>

using namespace vantrel::service;

namespace {

// Brings the service up in dependency order: data folder, signing secret, database, SMS provider,
// dictionary, name generators, then the HTTP server. Any failed step prints its error to stderr
// and returns 1 before anything is listening.
int run(const Options& opt) {
  std::error_code ec;
  // A folder made here is private; one that exists is left as its owner set it up.
  if (std::filesystem::create_directories(opt.dataDir, ec))
    ::chmod(opt.dataDir.c_str(), 0700);
  // ec covers failures to create the path, and is_directory catches a path that exists but is not
  // a folder.
  if (ec || !std::filesystem::is_directory(opt.dataDir)) {
    std::fprintf(stderr, "vantrel-service: cannot create the data folder %s: %s\n",
                 opt.dataDir.c_str(), ec ? ec.message().c_str() : "not a folder");
    return 1;
  }

  auto secret = loadOrCreateSecret(opt.dataDir + "/token_secret");
  if (!secret) {
    std::fprintf(stderr, "vantrel-service: %s\n", secret.error().text().c_str());
    return 1;
  }
  auto db = Database::open(opt.dataDir + "/service.db");
  if (!db) {
    std::fprintf(stderr, "vantrel-service: %s\n", db.error().text().c_str());
    return 1;
  }
  auto sms = makeSmsProvider(opt.sms, opt.dataDir);
  if (!sms) {
    std::fprintf(stderr, "vantrel-service: %s\n", sms.error().text().c_str());
    return 1;
  }
  // Only the dictionary load is timed; the figure appears in the startup line.
  auto started = std::chrono::steady_clock::now();
  auto dict = Dictionary::load(opt.dictPath);
  if (!dict) {
    std::fprintf(stderr, "vantrel-service: %s\n(run npm ci in service/dict, or pass --dict PATH)\n",
                 dict.error().text().c_str());
    return 1;
  }
  auto loadMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - started)
                    .count();
  auto dictionaryGenerator = std::make_unique<DictionaryGenerator>(*dict);
  std::unique_ptr<NameGenerator> generator;
  // With no model URL the dictionary generator serves requests directly; otherwise the model
  // generator uses it as its fallback. An unset key variable becomes an empty key, which sends no
  // Authorization header.
  if (!opt.llmUrl.empty()) {
    const char* key = std::getenv("VANTREL_LLM_API_KEY");
    generator = std::make_unique<LlmGenerator>(
        LlmOptions{opt.llmUrl, opt.llmModel, key != nullptr ? key : "", opt.llmTimeout},
        *dictionaryGenerator);
  }
  NameGenerator* active = generator ? generator.get() : dictionaryGenerator.get();
  // Service takes ownership of the generator it is given, while both real generators belong to
  // this function. Forward is a non-owning wrapper, so only the wrapper is destroyed with the
  // service. The generators are declared before service and therefore outlive it.
  struct Forward : NameGenerator {
    NameGenerator* to;
    explicit Forward(NameGenerator* t) : to(t) {}
    Generated generate(std::string_view p, std::size_t n) override { return to->generate(p, n); }
  };
  const bool outbox = opt.sms == "outbox";
  Service service(opt, std::move(*db), std::move(*secret), std::move(*sms),
                  std::make_unique<Forward>(active));

  httplib::Server server;
  const int threads = opt.threads;
  // The server gets a pool of opt.threads workers, which option parsing keeps between 2 and 1024.
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_tcp_nodelay(true); // headers and body go out as separate writes
  server.set_keep_alive_max_count(1000);
  server.set_keep_alive_timeout(10);
  server.set_read_timeout(10);
  server.set_write_timeout(10);
  // Request bodies are limited to 64 KiB.
  server.set_payload_max_length(64 * 1024);
  // The library's default adds SO_REUSEPORT, which lets a second copy silently share the port
  // and take half the requests; a busy port must be an error instead.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  service.install(server);

  int port = opt.port;
  // Port 0 lets the system pick a free port. bind_to_any_port returns the real port number, and
  // that is what the startup line prints.
  if (port == 0) {
    port = server.bind_to_any_port(opt.host);
    if (port < 0) {
      std::fprintf(stderr, "vantrel-service: cannot listen on %s\n", opt.host.c_str());
      return 1;
    }
  } else if (!server.bind_to_port(opt.host, port)) {
    std::fprintf(stderr, "vantrel-service: cannot listen on %s:%d\n", opt.host.c_str(), port);
    return 1;
  }

  // Stop cleanly on SIGINT/SIGTERM: a dedicated thread waits for them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // main blocks these signals in every thread, so this sigwait is the only place they are
  // delivered. server.stop then makes listen_after_bind return.
  std::thread stopper([&server, signals] {
    int sig = 0;
    sigwait(&signals, &sig);
    server.stop();
  });

  std::string host = opt.host.find(':') != std::string::npos ? "[" + opt.host + "]" : opt.host;
  std::printf("vantrel-service listening on http://%s:%d\n", host.c_str(), port);
  std::printf("data folder: %s\n", opt.dataDir.c_str());
  if (outbox)
    std::printf("SMS outbox: %s/sms_outbox.jsonl\n", opt.dataDir.c_str());
  std::printf("dictionary: %zu words from %s in %lld ms%s\n", dict->size(), opt.dictPath.c_str(),
              static_cast<long long>(loadMs),
              opt.llmUrl.empty() ? "" : "; names from the model first");
  // Flushing before the blocking listen lets a parent that reads stdout through a pipe see the
  // startup lines right away.
  std::fflush(stdout);

  bool ok = server.listen_after_bind();
  // If listening ends for any reason other than a signal, the stopper is still waiting in sigwait.
  // Sending it SIGTERM wakes it so that join does not block forever.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return ok ? 0 : 1;
}

} // namespace

// Exit codes are 2 for bad options, 0 after --help, and otherwise the result of run.
int main(int argc, char** argv) {
  auto opt = parseOptions(argc, argv);
  if (!opt) {
    std::fprintf(stderr, "vantrel-service: %s\n", opt.error().text().c_str());
    return 2;
  }
  if (opt->help) {
    std::fputs(helpText().c_str(), stdout);
    return 0;
  }
  // Signals go to the stopper thread only; every thread started later inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // The mask is set before curl or the server start any thread, so no later thread can receive
  // SIGINT or SIGTERM asynchronously.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Ignoring SIGPIPE turns writes to a closed client socket into errors instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  // libcurl's global setup runs once here, before any thread exists, and is undone after run
  // returns.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int rc = run(*opt);
  curl_global_cleanup();
  return rc;
}
