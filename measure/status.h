// The outcome of an operation that can fail with a message for a person:
// Status (ok, or a code and a message) and Result<T> (a value, or the Status
// of why there is none). New code returns these in place of a bool with a
// std::string& out-parameter or a sticky Error() getter.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace measure {

class [[nodiscard]] Status {
 public:
  // Codes a caller can act on without reading the message; 0 is success.
  static constexpr int kOk = 0;
  static constexpr int kFailed = 1;       // anything else
  static constexpr int kNotFound = 2;     // a file or device that is not there
  static constexpr int kBadInput = 3;     // a file or value that makes no sense
  static constexpr int kUnavailable = 4;  // busy or not ready: trying again may help

  Status() = default;  // success
  static Status Failure(std::string message, int code = kFailed) {
    Status s;
    s.code_ = code == kOk ? kFailed : code;
    s.message_ = std::move(message);
    return s;
  }

  bool Ok() const { return code_ == kOk; }
  explicit operator bool() const { return Ok(); }
  int Code() const { return code_; }
  // What went wrong, as a person reads it; empty on success.
  const std::string& Message() const { return message_; }

  // The same failure with context in front: "room.wav: " + message.
  Status Prefixed(const std::string& context) const {
    return Ok() ? *this : Failure(context + message_, code_);
  }

 private:
  int code_ = kOk;
  std::string message_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value converts
  Result(Status failure) : status_(std::move(failure)) {  // NOLINT: so does a failure
    if (status_.Ok()) status_ = Status::Failure("no value");
  }

  bool Ok() const { return value_.has_value(); }
  explicit operator bool() const { return Ok(); }
  // Why there is no value (success when there is one).
  const Status& Failure() const { return status_; }
  const std::string& Message() const { return status_.Message(); }
  // The value; only when Ok().
  T& Value() & { return *value_; }
  const T& Value() const& { return *value_; }
  T&& Value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace measure
