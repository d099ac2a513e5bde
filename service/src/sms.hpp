#pragma once
// Delivery of SMS codes. The outbox writes them to a file for local use and tests; the webhook
// hands them to a real gateway.

#include "common/error.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace vantrel::service {

class SmsProvider {
public:
  virtual ~SmsProvider() = default;
  virtual Result<void> send(const std::string& areaCode, const std::string& mobile,
                            const std::string& code) = 0;
};

// Appends {"mobile","code","sent_at"} lines to a file (mode 0600: it holds live codes).
class OutboxProvider : public SmsProvider {
public:
  explicit OutboxProvider(std::string path) : path_(std::move(path)) {}
  Result<void> send(const std::string& areaCode, const std::string& mobile,
                    const std::string& code) override;
  const std::string& path() const { return path_; }

private:
  std::string path_;
  std::mutex mu_;
};

// POSTs {"area_code","mobile","code","text"} as JSON; any 2xx reply counts as sent.
class WebhookProvider : public SmsProvider {
public:
  explicit WebhookProvider(std::string url) : url_(std::move(url)) {}
  Result<void> send(const std::string& areaCode, const std::string& mobile,
                    const std::string& code) override;

private:
  std::string url_;
};

// "outbox" or "webhook:URL".
Result<std::unique_ptr<SmsProvider>> makeSmsProvider(const std::string& spec,
                                                     const std::string& dataDir);

std::string rfc3339Utc(std::int64_t unixSeconds);

} // namespace vantrel::service
