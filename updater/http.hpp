#pragma once
// The engine's HTTP transfers over libcurl, exposed as pull streams so that a caller can look at
// the status and then read the body, or drop it unread.

#include "updater/context.hpp"
#include "updater/stream.hpp"

#include "common/error.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::updater {

// One client object: a connection and DNS cache shared by every request sent through it.
class HttpClient {
public:
  // The engine's own client, for the manifest and the changelog.
  static HttpClient& engine();
  // The process-wide default client, for downloads.
  static HttpClient& standard();

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  struct Impl;

private:
  HttpClient();
  std::unique_ptr<Impl> impl_;
  friend struct Request;
};

// A response whose body has not been read yet; destroying it closes the body.
class Response : public ReadCloser {
public:
  virtual long status() const = 0;
};

// Fails with the reason an address cannot be made into a request (control characters, broken
// percent escapes). Other problems show when sending.
Result<void> checkRequestURL(const std::string& url);

// Sends a GET and waits for the response head. Fails when no response arrives: name resolution,
// connection, TLS, a redirect loop, or ctx ending. Redirects are followed, up to 10.
Result<std::unique_ptr<Response>>
sendGet(HttpClient& client, const Context& ctx, const std::string& url,
        const std::vector<std::pair<std::string, std::string>>& headers = {});

} // namespace vantrel::updater
