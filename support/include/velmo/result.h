#pragma once
// A value or an error text: the shape every fallible operation of the program returns.
#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace velmo {

template <typename E = std::string>
struct Err {
  E error;
};

template <typename E>
Err(E) -> Err<E>;
inline Err<std::string> make_err(std::string text) { return Err<std::string>{std::move(text)}; }

template <typename T, typename E = std::string>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <typename F>
  Result(Err<F> err) : state_(std::in_place_index<1>, E(std::move(err.error))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const { assert(!ok()); return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

// Success without a value.
struct Unit {};

}  // namespace velmo
