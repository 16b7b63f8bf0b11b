// A small error value: a code and a "subject: detail" message. The first
// error sticks where a caller keeps one Status across several steps.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace qelba {

class [[nodiscard]] Status {
 public:
  enum class Code { kOk, kNotFound, kInvalid, kIo, kDatabase, kCancelled };

  Status() = default;
  static Status Ok() { return Status(); }
  static Status NotFound(std::string m) { return Status(Code::kNotFound, std::move(m)); }
  static Status Invalid(std::string m) { return Status(Code::kInvalid, std::move(m)); }
  static Status Io(std::string m) { return Status(Code::kIo, std::move(m)); }
  static Status Database(std::string m) { return Status(Code::kDatabase, std::move(m)); }
  static Status Cancelled(std::string m) { return Status(Code::kCancelled, std::move(m)); }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }

  // Keeps the first error: `s.Update(Step())` leaves an earlier error alone.
  void Update(const Status& other) {
    if (ok() && !other.ok()) *this = other;
  }

 private:
  Status(Code c, std::string m) : code_(c), message_(std::move(m)) {}
  Code code_ = Code::kOk;
  std::string message_;
};

// Raised by a service that answers with a value and has no way to report
// an error (the host's utility calls) when the data it reads cannot be
// read: the run stops with the message rather than go on with a wrong
// answer. It never leaves the library.
class ReadFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qelba
