#pragma once
// The window shell: one frameless window whose whole surface is a web view showing the embedded
// UI. Host objects are bound by path (module, type, operation); the page calls them through
// `window.host.<module>.<Type>.<Operation>(...)` and gets a promise. This header is
// platform-neutral; a backend (shell/gtk) implements run() and the dialog.

#include "common/error.hpp"
#include "shell/assets.hpp"

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantrel::shell {

// How a call ends on the page: the promise resolves with `value` or rejects with `error`.
struct Outcome {
  bool ok = true;
  nlohmann::json value;
  std::string error;

  static Outcome resolve(nlohmann::json v) { return {true, std::move(v), {}}; }
  static Outcome reject(std::string text) { return {false, nullptr, std::move(text)}; }
};

namespace detail {

inline const char* jsonKind(const nlohmann::json& j) {
  switch (j.type()) {
  case nlohmann::json::value_t::string:
    return "string";
  case nlohmann::json::value_t::boolean:
    return "boolean";
  case nlohmann::json::value_t::number_integer:
  case nlohmann::json::value_t::number_unsigned:
  case nlohmann::json::value_t::number_float:
    return "number";
  case nlohmann::json::value_t::array:
    return "array";
  case nlohmann::json::value_t::object:
    return "object";
  default:
    return "null";
  }
}

template <class A> constexpr const char* typeName() {
  if constexpr (std::is_same_v<A, std::string>)
    return "string";
  else if constexpr (std::is_same_v<A, bool>)
    return "bool";
  else if constexpr (std::is_floating_point_v<A>)
    return "float";
  else if constexpr (std::is_signed_v<A>)
    return sizeof(A) == 8 ? "int64" : "int32";
  else
    return sizeof(A) == 8 ? "uint64" : "uint32";
}

// The decoder's own message, shown after "error parsing arguments: ".
inline std::string mismatch(const nlohmann::json& j, const char* type, std::size_t index) {
  std::string what = jsonKind(j);
  if (j.is_number())
    what += " " + j.dump();
  return "cannot decode " + what + " into argument " + std::to_string(index + 1) + " of type " +
         type;
}

// Decodes one argument; JSON null gives the type's empty value.
template <class A> Result<A> decodeArg(const nlohmann::json& j, std::size_t index) {
  if (j.is_null())
    return A{};
  if constexpr (std::is_same_v<A, std::string>) {
    if (j.is_string())
      return j.get<std::string>();
  } else if constexpr (std::is_same_v<A, bool>) {
    if (j.is_boolean())
      return j.get<bool>();
  } else if constexpr (std::is_floating_point_v<A>) {
    if (j.is_number())
      return j.get<A>();
  } else if constexpr (std::is_integral_v<A>) {
    if (j.is_number_integer()) {
      // The page sends every number as a double; integers arrive as exact JSON integers.
      if (j.is_number_unsigned()) {
        auto v = j.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<A>::max()))
          return static_cast<A>(v);
      } else {
        auto v = j.get<std::int64_t>();
        if (std::in_range<A>(v))
          return static_cast<A>(v);
      }
    }
  } else {
    static_assert(sizeof(A) == 0, "bound operations take text, integers, floats and flags only");
  }
  return std::unexpected(Error(mismatch(j, typeName<A>(), index)));
}

template <class T> struct IsResult : std::false_type {};
template <class T> struct IsResult<Result<T>> : std::true_type { using Value = T; };
template <class T> struct IsTuple : std::false_type {};
template <class... Ts> struct IsTuple<std::tuple<Ts...>> : std::true_type {};

// Result encodings: a plain value resolves with its JSON; Result<T> resolves with T or rejects
// with the error's text; Result<void> resolves null or rejects; a result with more parts than a
// value and an error resolves null whatever happened.
template <class R> Outcome encode(R&& r) {
  using D = std::decay_t<R>;
  if constexpr (IsResult<D>::value) {
    using V = typename IsResult<D>::Value;
    if constexpr (IsTuple<V>::value) {
      return Outcome::resolve(nullptr);
    } else if constexpr (std::is_void_v<V>) {
      if (!r)
        return Outcome::reject(r.error().text());
      return Outcome::resolve(nullptr);
    } else {
      if (!r)
        return Outcome::reject(r.error().text());
      return Outcome::resolve(nlohmann::json(std::move(*r)));
    }
  } else {
    return Outcome::resolve(nlohmann::json(std::forward<R>(r)));
  }
}

template <class F, class... A, std::size_t... I>
Outcome invokeWith(F& f, [[maybe_unused]] const nlohmann::json& args, std::index_sequence<I...>) {
  std::tuple<Result<std::decay_t<A>>...> decoded{decodeArg<std::decay_t<A>>(args[I], I)...};
  std::string problem; // the first argument that does not fit
  [[maybe_unused]] auto check = [&problem](const auto& r) {
    if (problem.empty() && !r)
      problem = r.error().text();
  };
  (check(std::get<I>(decoded)), ...);
  if (!problem.empty())
    return Outcome::reject("error parsing arguments: " + problem);
  using R = std::invoke_result_t<F&, std::decay_t<A>&...>;
  if constexpr (std::is_void_v<R>) {
    f(*std::get<I>(decoded)...);
    return Outcome::resolve(nullptr);
  } else {
    return encode(f(*std::get<I>(decoded)...));
  }
}

} // namespace detail

// The table of bound operations. Only what is added with op() is reachable from the page.
class Bindings {
public:
  using Invoker = std::function<Outcome(const nlohmann::json& args)>;
  struct Operation {
    std::string path; // "module.Type.Operation"
    std::size_t arity;
    Invoker invoke;
  };

  template <class T> class Binder {
  public:
    Binder(Bindings& table, std::string prefix, std::shared_ptr<T> object)
        : table_(table), prefix_(std::move(prefix)), object_(std::move(object)) {}

    template <class R, class... A> Binder& op(const std::string& name, R (T::*method)(A...)) {
      return add<R, A...>(name, method);
    }
    template <class R, class... A> Binder& op(const std::string& name, R (T::*method)(A...) const) {
      return add<R, A...>(name, method);
    }

  private:
    template <class R, class... A, class M> Binder& add(const std::string& name, M method) {
      auto object = object_;
      auto fn = [object, method](A... a) -> R { return ((*object).*method)(std::move(a)...); };
      table_.addOperation<decltype(fn), A...>(prefix_ + "." + name, std::move(fn));
      return *this;
    }

    Bindings& table_;
    std::string prefix_;
    std::shared_ptr<T> object_;
  };

  // Binds an object under "module.Type"; list its page-callable operations with op().
  template <class T>
  Binder<T> bind(const std::string& module, const std::string& type, std::shared_ptr<T> object) {
    types_.push_back(module + "." + type);
    return Binder<T>(*this, module + "." + type, std::move(object));
  }

  // Adds a free-standing operation (a callable taking decoded arguments).
  template <class F, class... A> void addOperation(std::string path, F fn) {
    std::size_t arity = sizeof...(A);
    Invoker invoke = [fn = std::move(fn), arity, path](const nlohmann::json& args) mutable {
      if (!args.is_array())
        return Outcome::reject("error parsing arguments: arguments must be a JSON array");
      if (args.size() != arity)
        return Outcome::reject("error parsing arguments: received " + std::to_string(args.size()) +
                               " arguments to method '" + path + "', expected " +
                               std::to_string(arity));
      try {
        return detail::invokeWith<F, A...>(fn, args, std::index_sequence_for<A...>{});
      } catch (const std::exception& e) {
        return Outcome::reject(e.what());
      } catch (...) {
        return Outcome::reject("unknown error in " + path);
      }
    };
    operations_.push_back({std::move(path), arity, std::move(invoke)});
  }

  const Operation* find(std::string_view path) const {
    for (const auto& o : operations_)
      if (o.path == path)
        return &o;
    return nullptr;
  }

  // Runs one call; an unknown path rejects.
  Outcome call(std::string_view path, const nlohmann::json& args) const {
    const Operation* o = find(path);
    if (o == nullptr)
      return Outcome::reject("unknown method '" + std::string(path) + "'");
    return o->invoke(args);
  }

  const std::vector<Operation>& operations() const { return operations_; }
  const std::vector<std::string>& types() const { return types_; }

private:
  std::vector<Operation> operations_;
  std::vector<std::string> types_;
};

enum class DialogType { Info, Warning, Error, Question };

struct DialogOptions {
  DialogType type = DialogType::Info;
  std::string title;
  std::string message;
  std::vector<std::string> buttons; // empty: one "OK"
  std::string defaultButton;
  std::string cancelButton; // also the answer when the dialog is dismissed without a button
};

// What a backend offers through the context handed to the hooks.
class Window {
public:
  virtual ~Window() = default;
  // Modal; callable from any thread. Gives the pressed button's name.
  virtual std::string messageDialog(const DialogOptions& options) = 0;
};

// Handle to the running window shell. Empty until the start-up hook gets it.
class Context {
public:
  Context() = default;
  explicit Context(std::shared_ptr<Window> window) : window_(std::move(window)) {}
  bool empty() const noexcept { return window_ == nullptr; }
  Window* window() const noexcept { return window_.get(); }

private:
  std::shared_ptr<Window> window_;
};

// Shows a modal message box over the context's window and waits for the user. With an empty
// context nothing is shown and the cancel button's name is given.
inline std::string messageDialog(const Context& ctx, DialogType type, std::string title,
                                 std::string message, std::vector<std::string> buttons,
                                 std::string defaultButton = {}, std::string cancelButton = {}) {
  if (ctx.empty())
    return cancelButton;
  return ctx.window()->messageDialog({type, std::move(title), std::move(message),
                                      std::move(buttons), std::move(defaultButton),
                                      std::move(cancelButton)});
}

struct Colour {
  std::uint8_t r = 255, g = 255, b = 255;
  std::uint8_t a = 255; // 0 is transparent; any other alpha counts as opaque
};

struct Options {
  std::string title;
  int width = 800, height = 600;
  int minWidth = 0, minHeight = 0; // 0: no limit
  int maxWidth = 0, maxHeight = 0; // 0: no limit
  bool frameless = false;          // frameless windows stay resizable from a band on their edges
  Colour background;
  bool alwaysOnTop = false;
  const AssetTable* assets = nullptr; // served at the page origin
  std::shared_ptr<const Bindings> bindings;
  std::function<void(Context)> onStartup;     // on a task of its own, once the window exists
  std::function<bool(Context)> onBeforeClose; // true keeps the window open
};

// Opens the window, serves the page and runs until the window is closed.
Result<void> run(Options options);

} // namespace vantrel::shell
