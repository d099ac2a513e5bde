/*
 * Wraps libcurl transfers as pull streams. sendGet builds a CurlResponse, which puts one easy
 * handle inside its own multi handle and drives it only when the caller needs bytes. HttpClient
 * owns a share handle, with one mutex per shared data kind, so DNS results, connections and TLS
 * sessions are reused across requests. The write callback appends body bytes to a string buffer
 * and read hands them out. The Context is checked on every pump round and in the progress
 * callback, so cancelling stops a transfer. checkRequestURL rejects control characters and broken
 * percent escapes before any request is made.
 */
#include "updater/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace vantrel::updater {
namespace {

// A stalled connection must not hang an update (and with it the window's close) forever, yet a
// slow but moving download must be allowed to finish: bound the connect and a stall, not the
// whole transfer.
constexpr long connectTimeoutSeconds = 30;
// Together these abort a transfer whose rate stays under 1024 bytes a second for 60 seconds in a
// row: a stream giving 500 bytes a second for a minute fails, while one giving 2 KiB a second may
// run as long as it needs.
constexpr long lowSpeedBytesPerSecond = 1024;
constexpr long lowSpeedSeconds = 60;
// Passed to CURLOPT_MAXREDIRS, so a chain longer than this fails the request.
constexpr long maxRedirects = 10;

// curl_global_init must run before any handle is made, and not concurrently; call_once lets every
// constructor share a single call.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

// Holds the share handle and one mutex per curl_lock_data kind, indexed directly by the value curl
// passes to the callbacks.
struct HttpClient::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // curl passes the Impl registered as CURLSHOPT_USERDATA as self; the access mode is ignored, so
  // shared and exclusive requests both take the mutex exclusively.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Impl*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Impl*>(self)->locks[data].unlock();
  }
};

// The lock callbacks and user data are set before any data kind is shared, so sharing is never
// switched on without locking.
HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {
  globalInit();
  impl_->share = curl_share_init();
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpClient::~HttpClient() {
  if (impl_->share)
    curl_share_cleanup(impl_->share);
}

// Both live for the whole process; never destroyed, so that no request can outlive its client
// during static destruction.
HttpClient& HttpClient::engine() {
  static auto* client = new HttpClient();
  return *client;
}

// A second, separate object from engine(), so downloads keep caches apart from the manifest and
// changelog requests.
HttpClient& HttpClient::standard() {
  static auto* client = new HttpClient();
  return *client;
}

// Fails on any byte below 0x20 or equal to 0x7f, and on a '%' not followed by two hex digits:
// "a%4" fails naming "%4", "a%zz" names "%zz", and "a%41" passes.
Result<void> checkRequestURL(const std::string& url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    // Read as unsigned so that bytes above 0x7f are not negative and pass the control check.
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (c < 0x20 || c == 0x7f)
      return fail("parse \"" + url + "\": net/url: invalid control character in URL");
    if (c == '%' && (i + 2 >= url.size() || !isHex(url[i + 1]) || !isHex(url[i + 2])))
      return fail("parse \"" + url + "\": invalid URL escape \"" +
                  url.substr(i, std::min<std::size_t>(3, url.size() - i)) + "\"");
  }
  return {};
}

namespace {

// One transfer per object, run synchronously from start and read; buf_ holds received bytes and
// off_ marks how many are already read.
class CurlResponse final : public Response {
public:
  CurlResponse(const Context& ctx, std::string url) : ctx_(ctx), url_(std::move(url)) {}
  ~CurlResponse() override { closeNow(); }

  // Must succeed before status, sizeHint or read mean anything. An empty body that ends cleanly
  // still succeeds.
  Result<void> start(CURLSH* share, const std::vector<std::pair<std::string, std::string>>& hdrs) {
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (!easy_ || !multi_)
      return fail(sendPrefix() + "out of memory");
    // Cleared so failureText can tell whether curl wrote a message.
    errbuf_[0] = '\0';
    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_SHARE, share);
    // Keeps curl from using signals for its timeouts, which matters when transfers run off the
    // main thread.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_.data());
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, maxRedirects);
    // Only http and https are allowed, for the first request and for every redirect.
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, lowSpeedBytesPerSecond);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlResponse::onWrite);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    // Turning progress on enables onProgress, which can abort the transfer while
    // curl_multi_perform is running.
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &CurlResponse::onProgress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    for (const auto& [name, value] : hdrs)
      headers_ = curl_slist_append(headers_, (name + ": " + value).c_str());
    if (headers_)
      curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK)
      return fail(sendPrefix() + "cannot start the transfer");
    // Tells closeNow that the easy handle must be removed from the multi handle before either is
    // cleaned up.
    added_ = true;

    // Wait for the head: the first body bytes, or the end of the transfer.
    if (auto r = pump(); !r)
      return r;
    // Only an error with no bytes received is a send failure; if some bytes arrived first, start
    // succeeds and read returns the error once those bytes are drained.
    if (finished_ && result_ != CURLE_OK && buffered() == 0)
      return fail(sendPrefix() + failureText());
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status_);
    curl_off_t length = -1;
    // An unknown length (-1) or 0 leaves length_ at 0, so a sizeHint of 0 means either unknown or
    // empty.
    if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0)
      length_ = static_cast<std::size_t>(length);
    return {};
  }

  long status() const override { return status_; }
  std::size_t sizeHint() const override { return length_; }

  // Serves buffered bytes first and pumps only when none are left. Returns 0 at a clean end, and
  // the transfer's error after the last byte received before it. Example: with 10 bytes buffered
  // and n=4, it returns 4 and off_ becomes 4.
  Result<std::size_t> read(char* buf, std::size_t n) override {
    if (closed_)
      return fail("read on closed response body");
    if (n == 0)
      return std::size_t{0};
    if (buffered() == 0) {
      if (auto r = pump(); !r)
        return std::unexpected(r.error());
    }
    if (buffered() == 0) {
      if (result_ != CURLE_OK)
        return fail(failureText());
      return std::size_t{0};
    }
    const std::size_t k = std::min(n, buffered());
    std::memcpy(buf, buf_.data() + off_, k);
    off_ += k;
    // Clearing once drained means pump always starts from an empty buffer, so memory holds at most
    // what one pump call delivered.
    if (off_ == buf_.size()) {
      buf_.clear();
      off_ = 0;
    }
    return k;
  }

  // A second close fails; the destructor's closeNow does nothing after a close.
  Result<void> close() override {
    if (closed_)
      return fail("close on closed response body");
    closeNow();
    return {};
  }

private:
  std::size_t buffered() const { return buf_.size() - off_; }
  std::string sendPrefix() const { return "Get \"" + url_ + "\": "; }

  // Gives the ctx's own reason when a cancel aborted the transfer, then curl's detailed message,
  // then the generic text for the code.
  std::string failureText() const {
    if (result_ == CURLE_ABORTED_BY_CALLBACK && !ctxErr_.empty())
      return ctxErr_;
    if (errbuf_[0] != '\0')
      return errbuf_.data();
    return curl_easy_strerror(result_);
  }

  // Drives the transfer until body bytes are buffered or it has ended.
  Result<void> pump() {
    // Returns as soon as onWrite has buffered anything, even though the transfer may still be
    // running; the ctx is checked before every round, and a cancel ends it with
    // CURLE_ABORTED_BY_CALLBACK.
    while (buffered() == 0 && !finished_) {
      if (std::string e = ctx_.err(); !e.empty()) {
        ctxErr_ = e;
        finished_ = true;
        result_ = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      int running = 0;
      if (CURLMcode mc = curl_multi_perform(multi_, &running); mc != CURLM_OK)
        return fail(curl_multi_strerror(mc));
      int queued = 0;
      // Drains every queued message; a DONE message records the transfer's final code.
      while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          finished_ = true;
          result_ = msg->data.result;
        }
      }
      // Waits at most 100 ms for socket activity before the next round.
      if (buffered() == 0 && !finished_) {
        // Short waits keep a cancelled context noticed promptly.
        if (CURLMcode mc = curl_multi_poll(multi_, nullptr, 0, 100, nullptr); mc != CURLM_OK)
          return fail(curl_multi_strerror(mc));
      }
    }
    return {};
  }

  // Takes the whole chunk; returning the full byte count tells curl it was all accepted, and any
  // other count would abort the transfer.
  static size_t onWrite(char* p, size_t size, size_t n, void* self) {
    auto* r = static_cast<CurlResponse*>(self);
    r->buf_.append(p, size * n);
    return size * n;
  }

  // A nonzero return makes curl abort with CURLE_ABORTED_BY_CALLBACK; ctxErr_ keeps the reason so
  // failureText reports it.
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* r = static_cast<CurlResponse*>(self);
    if (std::string e = r->ctx_.err(); !e.empty()) {
      r->ctxErr_ = e;
      return 1;
    }
    return 0;
  }

  // The easy handle leaves the multi handle before both are cleaned up, and the header list is
  // freed only after the easy handle that uses it.
  void closeNow() noexcept {
    if (closed_)
      return;
    closed_ = true;
    if (multi_ && easy_ && added_)
      curl_multi_remove_handle(multi_, easy_);
    if (easy_)
      curl_easy_cleanup(easy_);
    if (multi_)
      curl_multi_cleanup(multi_);
    if (headers_)
      curl_slist_free_all(headers_);
    easy_ = nullptr;
    multi_ = nullptr;
    headers_ = nullptr;
    // Swapping with an empty string releases the capacity, which clear would keep.
    std::string().swap(buf_);
    off_ = 0;
  }

  Context ctx_;
  std::string url_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  bool added_ = false;
  bool finished_ = false;
  bool closed_ = false;
  CURLcode result_ = CURLE_OK;
  std::string ctxErr_;
  // One byte beyond CURL_ERROR_SIZE, so the message curl writes is always followed by a
  // terminator.
  std::array<char, CURL_ERROR_SIZE + 1> errbuf_{};
  std::string buf_;
  std::size_t off_ = 0;
  long status_ = 0;
  std::size_t length_ = 0;
};

} // namespace

// A friend of HttpClient, and the way sendGet reaches its private share handle.
struct Request {
  static CURLSH* share(HttpClient& c) { return c.impl_->share; }
};

// Returns only after start's wait for the head; on failure the CurlResponse is destroyed here,
// which releases its curl handles.
Result<std::unique_ptr<Response>>
sendGet(HttpClient& client, const Context& ctx, const std::string& url,
        const std::vector<std::pair<std::string, std::string>>& headers) {
  auto r = std::make_unique<CurlResponse>(ctx, url);
  if (auto s = r->start(Request::share(client), headers); !s)
    return std::unexpected(s.error());
  return std::unique_ptr<Response>(std::move(r));
}

} // namespace vantrel::updater
