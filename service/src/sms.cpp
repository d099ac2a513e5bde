/*
 * Delivers login codes through one of two SmsProvider back ends, chosen by makeSmsProvider from a
 * spec string. The outbox opens the file, appends one JSON line and closes it on each send, all
 * under the provider's mutex, so lines from concurrent sends stay whole and a removed file is
 * recreated on the next send. The webhook builds a JSON body and POSTs it with a fresh curl handle
 * per call. Transport errors and any status outside 200..299 become failures. rfc3339Utc formats
 * the outbox's sent_at stamp.
 */
#include "sms.hpp"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace vantrel::service {
namespace {
// Reports every byte as consumed, so curl does not abort the transfer over the gateway's reply
// body, while none of it is kept.
std::size_t discard(char*, std::size_t size, std::size_t n, void*) {
  return size * n;
}
} // namespace

// gmtime_r gives UTC without shared static state across request threads; e.g. 0 gives
// 1970-01-01T00:00:00Z, 20 characters, well inside the 32-byte buffer.
std::string rfc3339Utc(std::int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

Result<void> OutboxProvider::send(const std::string&, const std::string& mobile,
                                  const std::string& code) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  std::string line =
      nlohmann::json{{"mobile", mobile}, {"code", code}, {"sent_at", rfc3339Utc(now)}}.dump() +
      "\n";
  // The lock covers open, write and close, so two sends through this provider append their lines
  // one after the other.
  std::lock_guard lock(mu_);
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return fail("cannot open the SMS outbox: " + std::string(std::strerror(errno)));
  // A short write counts as a failure. The descriptor is closed before the result is checked, so
  // neither path leaves it open.
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!ok)
    return fail("cannot write the SMS outbox");
  return {};
}

Result<void> WebhookProvider::send(const std::string& areaCode, const std::string& mobile,
                                   const std::string& code) {
  std::string body = nlohmann::json{{"area_code", areaCode},
                                    {"mobile", mobile},
                                    {"code", code},
                                    {"text", "您的验证码是 " + code + "，5 分钟内有效。"}}
                         .dump();
  // A new handle per send keeps concurrent sends apart, and the unique_ptr runs curl_easy_cleanup
  // on every return path.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl)
    return fail("curl unavailable");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url_.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  // libcurl reads POSTFIELDS in place without copying it, so body must outlive curl_easy_perform,
  // which it does as a local of this call.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
  // Without NOSIGNAL, curl may use signals to enforce the 10-second timeout, which does not suit a
  // multithreaded server.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK)
    return fail(std::string("SMS webhook: ") + curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // Only a 2xx answer counts as delivered; e.g. a 500 from the gateway yields "SMS webhook
  // answered HTTP 500".
  if (status < 200 || status > 299)
    return fail("SMS webhook answered HTTP " + std::to_string(status));
  return {};
}

Result<std::unique_ptr<SmsProvider>> makeSmsProvider(const std::string& spec,
                                                     const std::string& dataDir) {
  if (spec == "outbox")
    return std::make_unique<OutboxProvider>(dataDir + "/sms_outbox.jsonl");
  if (spec.starts_with("webhook:")) {
    std::string url = spec.substr(8);
    if (!url.starts_with("http://") && !url.starts_with("https://"))
      return fail("--sms webhook:URL needs an http or https URL");
    return std::make_unique<WebhookProvider>(url);
  }
  return fail("--sms must be outbox or webhook:URL");
}

} // namespace vantrel::service
