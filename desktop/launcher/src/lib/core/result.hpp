#pragma once

#include <string>
#include <utility>
#include <variant>

namespace ruvo {

// The human-readable text of a failed operation. Texts cross the command bridge unchanged, so
// they are written for the user, never as codes.
struct Error {
  std::string message;
};

inline Error fail(std::string message) {
  return Error{std::move(message)};
}

// A value or an error text. Operations return this instead of throwing.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(state_).message; }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace ruvo

// Binds `name` to the result of `expr` and, when that is a failure, returns its error text from
// the enclosing function (which may return a Result of any kind). Two statements: write it only
// where a declaration may stand.
#define RUVO_TRY(name, expr) \
  auto name = (expr);        \
  if (!name) return ::ruvo::fail(name.error())
