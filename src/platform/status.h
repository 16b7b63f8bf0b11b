// The error model of the library and the command, in one place.
//
// Between layers, an error is a Status: a code and a "subject: detail"
// message, returned, never thrown. The first error sticks where a caller
// keeps one Status across several steps.
//
// Inside a statement run, a step that cannot go on and has no Status to
// return raises RunStop (or ReadFailure, a RunStop whose text does not yet
// name the loan). The run catches it at its exit point, shows the message
// through the stop facility and answers the host "cancelled". A RunStop never
// leaves a run.
//
// dict::ConnectionLost (database.h) is not a RunStop: the connection is gone
// and whoever opened it must open it again. The run lets it go out to its
// caller (the harness), which answers "cancelled" like for a RunStop; a
// command that reads the database outside a run catches it itself.
//
// Nothing leaves the run harness (run/harness.h) or the exported C entry
// points (include/qelba.h): they catch every exception, the harness turning
// it into a cancelled run with its message, the entry points into their
// documented error answer.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace qelba {

class [[nodiscard]] Status {
 public:
  enum class Code { kOk, kNotFound, kInvalid, kIo, kDatabase };

  Status() = default;
  static Status Ok() { return Status(); }
  static Status NotFound(std::string m) { return Status(Code::kNotFound, std::move(m)); }
  static Status Invalid(std::string m) { return Status(Code::kInvalid, std::move(m)); }
  static Status Io(std::string m) { return Status(Code::kIo, std::move(m)); }
  static Status Database(std::string m) { return Status(Code::kDatabase, std::move(m)); }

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

// Raised inside a run when it cannot go on (a value that cannot be stored, a
// projection that does not end, a record that cannot be read). The run shows
// the message and ends with "cancelled".
class RunStop : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised by a service that answers with a value and has no way to report
// an error (the host's utility calls) when the data it reads cannot be
// read: the run stops with the message rather than go on with a wrong
// answer. The service does not know the loan: the run adds it.
class ReadFailure : public RunStop {
 public:
  using RunStop::RunStop;
};

}  // namespace qelba
