// What the statement command shows and says around a run: the window
// services it gives the run (the preview's answer as the options say), and
// the account of what was written and printed.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/window/window.h"
#include "report/band_recorder.h"
#include "run/harness.h"

namespace qelba::cli {

// The command's window services: the run's messages and progress go to
// `base`; the preview asks `preview` (when given, else `base`) or takes the
// fixed answer.
class CommandWindows final : public window::WindowServices {
 public:
  CommandWindows(std::shared_ptr<window::WindowServices> base, std::shared_ptr<window::WindowServices> preview,
                 std::optional<bool> answer)
      : base_(std::move(base)), preview_(preview ? std::move(preview) : base_), answer_(answer) {}

  void MessageBox(const std::string& text, const std::string& caption, int icon, window::Buttons b) override {
    base_->MessageBox(text, caption, icon, b);
  }
  void Stop(const std::string& text) override { base_->Stop(text); }
  std::unique_ptr<window::ProgressWindow> CreateProgressWindow(const std::string& title) override {
    return base_->CreateProgressWindow(title);
  }
  bool Preview(const window::PreviewContent& content) override {
    return answer_ ? *answer_ : preview_->Preview(content);
  }

 private:
  std::shared_ptr<window::WindowServices> base_;
  std::shared_ptr<window::WindowServices> preview_;
  std::optional<bool> answer_;
};

// The names the account gives.
struct ReportedNames {
  std::string loan, employee, pdf_file, export_file;
};

// Says exactly what the run wrote and printed, never a file that was not
// written; returns the exit code.
int ReportOutput(const ReportedNames& a, const run::RunResult& result, std::ostream& out, std::ostream& err);

}  // namespace qelba::cli
