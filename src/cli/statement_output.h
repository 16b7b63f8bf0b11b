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

// A stop text of the run in the user's language: the run's texts are the
// host's Spanish wording, which the host keeps.
std::string ShownHostText(const std::string& text);
// Where printing would go, in the user's language ("printer X (1 copy)").
std::string ShownPrintTarget();

// One of the run's fixed texts (a message, a caption, a progress text) in
// the user's language; any other text as it is.
std::string ShownRunText(const std::string& text);

// A progress window whose texts are shown in the user's language.
class ShownProgress final : public window::ProgressWindow {
 public:
  explicit ShownProgress(std::unique_ptr<window::ProgressWindow> inner) : inner_(std::move(inner)) {}
  void Show() override { inner_->Show(); }
  void SetText(int control, const std::string& text) override { inner_->SetText(control, ShownRunText(text)); }
  void SetBar(int value) override { inner_->SetBar(value); }
  void Redraw() override { inner_->Redraw(); }
  void Close() override { inner_->Close(); }
  // Whether anyone sees it: what the run asks before it counts the fund's
  // loans for the bar.
  bool Shows() const override { return inner_->Shows(); }

 private:
  std::unique_ptr<window::ProgressWindow> inner_;
};

// The command's window services: the run's messages and progress go to
// `base`; the preview asks `preview` (when given, else `base`) or takes the
// fixed answer.
class CommandWindows final : public window::WindowServices {
 public:
  CommandWindows(std::shared_ptr<window::WindowServices> base, std::shared_ptr<window::WindowServices> preview,
                 std::optional<bool> answer)
      : base_(std::move(base)), preview_(preview ? std::move(preview) : base_), answer_(answer) {}

  // The run's texts are the host's Spanish; the person at the command reads
  // them in their own language, in a window as on the terminal.
  void MessageBox(const std::string& text, const std::string& caption, int icon, window::Buttons b) override {
    base_->MessageBox(ShownRunText(text), ShownRunText(caption), icon, b);
  }
  void Stop(const std::string& text) override { base_->Stop(ShownHostText(text)); }
  std::unique_ptr<window::ProgressWindow> CreateProgressWindow(const std::string& title) override {
    return std::make_unique<ShownProgress>(base_->CreateProgressWindow(ShownRunText(title)));
  }
  bool Preview(const window::PreviewContent& content) override {
    if (answer_) return *answer_;
    // Worked out here, now that someone is asked: the desktop window shows
    // the text it is given and calls back into nothing.
    window::PreviewContent c = content;
    if (c.print_target_of) {
      c.print_target = ShownPrintTarget();
      c.print_target_of = nullptr;
    }
    return preview_->Preview(c);
  }

  // Whether a person answered the preview (else the fixed answer of --print).
  bool asked() const { return !answer_.has_value(); }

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
// written; `asked`: whether a person answered the preview. Returns the exit
// code.
int ReportOutput(const ReportedNames& a, const run::RunResult& result, bool asked, std::ostream& out,
                 std::ostream& err);

}  // namespace qelba::cli
