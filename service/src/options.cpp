/*
 * Turns the command line into an Options value, checking each flag's value and filling defaults
 * for anything not given. parseOptions walks argv once, accepts both "--flag value" and
 * "--flag=value", and stops at the first bad flag with an error text. number does the range checks
 * for the integer flags, and defaultDataDir supplies the data folder when --data is absent.
 * helpText describes the same defaults the code applies.
 */
#include "options.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#ifndef VANTREL_DICT_DEFAULT
// A build may define its own default. This one is a bare file name, so it is resolved against the
// working directory.
#define VANTREL_DICT_DEFAULT "cedict_ts.u8"
#endif

namespace vantrel::service {
namespace {

// Parses text as a base-10 integer within [lo, hi]. The end check rejects trailing characters such
// as "8x", errno catches values beyond long long, and empty text is refused outright. For example,
// "--threads 1" fails because that range is 2 to 1024.
Result<std::int64_t> number(std::string_view flag, const std::string& text, std::int64_t lo,
                            std::int64_t hi) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
    return fail(std::string(flag) + " needs a whole number from " + std::to_string(lo) + " to " +
                std::to_string(hi) + ", got \"" + text + "\"");
  return v;
}

} // namespace

std::string defaultDataDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME counts only when it is an absolute path. An unset HOME falls back to the current
  // directory.
  if (xdg != nullptr && *xdg == '/')
    return std::string(xdg) + "/vantrel-service";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.local/share/vantrel-service";
}

std::string helpText() {
  return R"(Usage: vantrel-service [options]

The naming service for Vantrel: sign-in by SMS code, projects, preferences and name candidates,
answered at //api/v1/... and /api/v1/... with {code, message, data} envelopes.

Options:
  --listen HOST:PORT     address to listen on (default 127.0.0.1:8000; port 0 picks a free one)
  --data DIR             data folder: service.db, token_secret, sms_outbox.jsonl
                         (default $XDG_DATA_HOME/vantrel-service, else ~/.local/share/vantrel-service)
  --cors-origin ORIGIN   allow cross-origin requests from ORIGIN; repeatable; "*" allows any
                         (default app://localhost)
  --token-ttl SECONDS    lifetime of a sign-in token (default 86400); a token that lapsed no more
                         than 30 days ago can be refreshed from the same device
  --sms outbox|webhook:URL
                         how SMS codes are delivered (default outbox: one JSON line
                         {"mobile","code","sent_at"} per code appended to DATA/sms_outbox.jsonl;
                         webhook:URL POSTs {"area_code","mobile","code","text"} to URL)
  --llm-url URL          OpenAI-compatible chat-completions API (the endpoint, or the base it
                         sits under, e.g. http://127.0.0.1:8080/v1) used to generate names;
                         without it names come from the dictionary alone
  --llm-model NAME       model to ask (default gpt-4o-mini)
  --llm-timeout SECONDS  give up on the model after this long and use the dictionary (default 10)
  --dict PATH            CC-CEDICT file (cedict_ts.u8) for the dictionary generator
                         (default )" VANTREL_DICT_DEFAULT R"()
  --threads N            worker threads for requests (default 32)
  --help                 print this text

Secrets are never taken from the command line:
  VANTREL_LLM_API_KEY    bearer key for --llm-url (environment only)
  DATA/token_secret      token signing key, generated at first start with mode 0600

GET /healthz answers 200 once the service is ready.
)";
}

Result<Options> parseOptions(int argc, char** argv) {
  Options o;
  o.dictPath = VANTREL_DICT_DEFAULT;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool inlineValue = false;
    // Only long flags are split at "=", so "--data=/tmp/d" gives flag "--data" and value "/tmp/d".
    // The split happens before the help check, so "--help=x" also counts as help.
    if (arg.starts_with("--")) {
      if (auto eq = arg.find('='); eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg.resize(eq);
        inlineValue = true;
      }
    }
    // Returns the inline value, or else consumes the next argument by advancing i. A flag at the
    // end of argv is an error.
    auto next = [&]() -> Result<std::string> {
      if (inlineValue)
        return value;
      if (i + 1 >= argc)
        return fail(arg + " needs a value");
      return std::string(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    static const std::vector<std::string_view> valued = {
        "--listen",  "--data",      "--cors-origin", "--token-ttl", "--sms",
        "--llm-url", "--llm-model", "--llm-timeout", "--dict",      "--threads"};
    // Every flag other than help takes a value, so this one list decides both whether a flag is
    // known and whether a value is read.
    if (std::find(valued.begin(), valued.end(), arg) == valued.end())
      return fail("unknown option " + arg + " (see --help)");
    auto v = next();
    if (!v)
      return std::unexpected(v.error());
    if (arg == "--listen") {
      // Splitting at the last colon keeps IPv6 hosts whole: "[::1]:9000" gives port 9000 and, once
      // the brackets are removed, host "::1". A leading colon, as in ":9000", is refused, so the
      // host is never empty.
      auto colon = v->rfind(':');
      if (colon == std::string::npos || colon == 0)
        return fail("--listen needs HOST:PORT, got \"" + *v + "\"");
      auto port = number("--listen port", v->substr(colon + 1), 0, 65535);
      if (!port)
        return std::unexpected(port.error());
      o.host = v->substr(0, colon);
      if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']')
        o.host = o.host.substr(1, o.host.size() - 2);
      o.port = static_cast<int>(*port);
    } else if (arg == "--data") {
      o.dataDir = *v;
    } else if (arg == "--cors-origin") {
      o.corsOrigins.push_back(*v);
    } else if (arg == "--token-ttl") {
      // Token lifetimes range from one second to 365 days.
      auto n = number(arg, *v, 1, 365LL * 86400);
      if (!n)
        return std::unexpected(n.error());
      o.tokenTtl = *n;
    } else if (arg == "--sms") {
      o.sms = *v;
    } else if (arg == "--llm-url") {
      o.llmUrl = *v;
    } else if (arg == "--llm-model") {
      o.llmModel = *v;
    } else if (arg == "--llm-timeout") {
      char* end = nullptr;
      double s = std::strtod(v->c_str(), &end);
      // Fractional seconds are allowed and converted to whole milliseconds, so "2.5" becomes 2500
      // ms. The negated test also rejects NaN, which fails every comparison.
      if (v->empty() || *end != '\0' || !(s > 0 && s <= 600))
        return fail("--llm-timeout needs seconds between 0 and 600, got \"" + *v + "\"");
      o.llmTimeout = std::chrono::milliseconds(static_cast<long long>(s * 1000));
    } else if (arg == "--dict") {
      o.dictPath = *v;
    } else if (arg == "--threads") {
      auto n = number(arg, *v, 2, 1024);
      if (!n)
        return std::unexpected(n.error());
      o.threads = static_cast<int>(*n);
    }
  }
  // Defaults are applied after the loop, so repeated --cors-origin flags accumulate and the
  // default origin is added only when none was given.
  if (o.corsOrigins.empty())
    o.corsOrigins.push_back("app://localhost");
  if (o.dataDir.empty())
    o.dataDir = defaultDataDir();
  return o;
}

} // namespace vantrel::service
