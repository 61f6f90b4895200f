// Errors are values: a Result<T> holds either a T or an error text. The text is the plain
// sentence that a command answers the page with, so it is kept exactly as made.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quelt {

struct Error {
  std::string message;
};

inline Error make_error(std::string message) {
  return Error{std::move(message)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
  template <class U>
  requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, Error> &&
           !std::is_same_v<std::decay_t<U>, Result>) Result(U &&value)
      : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T &value() & { return std::get<0>(v_); }
  const T &value() const & { return std::get<0>(v_); }
  T &&value() && { return std::get<0>(std::move(v_)); }
  T *operator->() { return &value(); }
  const T *operator->() const { return &value(); }
  T &operator*() & { return value(); }
  const T &operator*() const & { return value(); }

  const std::string &error() const { return std::get<1>(v_).message; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string &error() const { return error_.message; }
  Error take_error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace quelt

// Error propagation in functions that return a Result or Status:
//   QUELT_TRY(name, expr);   declares `auto &name` as the value of the Result `expr`, or returns
//                            its error from the enclosing function;
//   QUELT_CHECK(expr);       returns the error of the Status `expr`, if any.
// The QUELT_CO_ forms do the same with co_return inside coroutines.
#define QUELT_RESULT_CAT2(a, b) a##b
#define QUELT_RESULT_CAT(a, b) QUELT_RESULT_CAT2(a, b)
#define QUELT_TRY_WITH(ret, name, expr)                           \
  auto &&QUELT_RESULT_CAT(name, _result_) = (expr);               \
  if (!QUELT_RESULT_CAT(name, _result_).ok())                     \
    ret std::move(QUELT_RESULT_CAT(name, _result_)).take_error(); \
  auto &name = *QUELT_RESULT_CAT(name, _result_)
#define QUELT_TRY(name, expr) QUELT_TRY_WITH(return, name, expr)
#define QUELT_CO_TRY(name, expr) QUELT_TRY_WITH(co_return, name, expr)
#define QUELT_CHECK(expr)                                 \
  do {                                                    \
    if (auto quelt_status_ = (expr); !quelt_status_.ok()) \
      return std::move(quelt_status_).take_error();       \
  } while (false)
#define QUELT_CO_CHECK(expr)                              \
  do {                                                    \
    if (auto quelt_status_ = (expr); !quelt_status_.ok()) \
      co_return std::move(quelt_status_).take_error();    \
  } while (false)
