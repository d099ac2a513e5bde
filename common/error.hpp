#pragma once
// The error value every host operation returns inside std::expected. Like a wrapped error
// chain: a wrapper's text already contains its cause's text, and the cause stays reachable.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vantrel {

class Error {
public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}

  // "prefix" + cause's text, keeping the cause (the "%w" form).
  static Error wrap(std::string_view prefix, Error cause) {
    Error e(std::string(prefix) + cause.text_);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }
  // Own text, with a cause kept for inspection.
  static Error withCause(std::string text, Error cause) {
    Error e(std::move(text));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& text() const noexcept { return text_; }
  const Error* cause() const noexcept { return cause_.get(); }

  // True when this error or any error below it satisfies pred.
  template <class Pred> bool any(Pred&& pred) const {
    for (const Error* e = this; e != nullptr; e = e->cause())
      if (pred(*e))
        return true;
    return false;
  }

private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
};

template <class T> using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }

} // namespace vantrel
