/*
 * Supplies std::unexpected and std::expected only when the standard library does not define
 * __cpp_lib_expected. Both expected forms keep either the value at variant index 0 or the error at
 * index 1, so has_value() is index() == 0, and reading the wrong side makes std::get throw
 * std::bad_variant_access. An unexpected passed to expected's constructor selects the error
 * alternative, and any other argument builds the value.
 */
#pragma once
// clang 14 cannot use libstdc++'s std::expected (it needs newer concepts support), so the fuzz
// build, and only it, force-includes this small stand-in. Where the library has the real one,
// this header adds nothing.

#include <version>

#if !defined(__cpp_lib_expected)
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

template <class E> class unexpected {
public:
  // The constraint keeps this forwarding constructor from taking another unexpected, which would
  // otherwise hijack copying, and it requires that E can be built from the argument.
  template <class Err = E>
  requires(!is_same_v<remove_cvref_t<Err>, unexpected> &&
           is_constructible_v<E, Err>) constexpr explicit unexpected(Err&& e)
      : e_(std::forward<Err>(e)) {}
  constexpr const E& error() const& noexcept { return e_; }
  constexpr E& error() & noexcept { return e_; }
  constexpr E&& error() && noexcept { return std::move(e_); }

private:
  E e_;
};
// The guide deduces from the decayed argument, so unexpected(Error(...)) gives unexpected<Error>.
template <class E> unexpected(E) -> unexpected<E>;

// This trait lets expected's value constructor reject unexpected arguments, leaving them to the
// error constructors.
template <class T> struct is_unexpected_shim : false_type {};
template <class E> struct is_unexpected_shim<unexpected<E>> : true_type {};

template <class T, class E> class expected {
public:
  using value_type = T;
  using error_type = E;

  // Default construction value-initialises T as the held value; it is offered only when T is
  // default-constructible.
  constexpr expected() requires is_default_constructible_v<T> : v_(in_place_index<0>) {}
  template <class U = T>
  requires(!is_same_v<remove_cvref_t<U>, expected> &&
           !is_unexpected_shim<remove_cvref_t<U>>::value &&
           is_constructible_v<T, U>) constexpr expected(U&& u)
      : v_(in_place_index<0>, std::forward<U>(u)) {}
  // The error is built from the unexpected's G, so an unexpected<G> converts to any expected whose
  // E can be constructed from G.
  template <class G>
  constexpr expected(const unexpected<G>& u) : v_(in_place_index<1>, u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : v_(in_place_index<1>, std::move(u).error()) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr T& operator*() & { return std::get<0>(v_); }
  constexpr const T& operator*() const& { return std::get<0>(v_); }
  constexpr T&& operator*() && { return std::get<0>(std::move(v_)); }
  constexpr T* operator->() { return &std::get<0>(v_); }
  constexpr const T* operator->() const { return &std::get<0>(v_); }
  constexpr T& value() & { return std::get<0>(v_); }
  constexpr const T& value() const& { return std::get<0>(v_); }
  constexpr E& error() & { return std::get<1>(v_); }
  constexpr const E& error() const& { return std::get<1>(v_); }
  constexpr E&& error() && { return std::get<1>(std::move(v_)); }

private:
  variant<T, E> v_;
};

// The void form holds monostate at index 0, so a default-constructed object is a success;
// operator* and value() do nothing.
template <class E> class expected<void, E> {
public:
  using value_type = void;
  using error_type = E;

  constexpr expected() : v_(in_place_index<0>) {}
  template <class G>
  constexpr expected(const unexpected<G>& u) : v_(in_place_index<1>, u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : v_(in_place_index<1>, std::move(u).error()) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr void operator*() const noexcept {}
  constexpr void value() const {}
  constexpr E& error() & { return std::get<1>(v_); }
  constexpr const E& error() const& { return std::get<1>(v_); }
  constexpr E&& error() && { return std::get<1>(std::move(v_)); }

private:
  variant<monostate, E> v_;
};

} // namespace std
#endif
