// Window services the statement relies on: a modal message box, the stop
// facility (shows an error and lets the caller go on) and the small progress
// window. Each has a terminal implementation and a recording one for tests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/page.h"

namespace qelba::window {

// The system's standard question-mark icon.
inline constexpr int kIconQuestion = 32514;
enum class Buttons { kOk };

// What the preview of a run shows: the finished pages (the same page model
// the PDF and the page images are drawn from), where they go when the user
// asks to print, and the files the run has already written.
struct PreviewContent {
  const std::vector<engine::Page>* pages = nullptr;  // borrowed for the call
  std::string print_target;                          // "printer X", "file Y"
  // Where printing would go, worked out only when a preview shows it (the
  // default printer is asked of the print spooler, whose library is loaded
  // for that): taken when print_target is empty.
  std::function<std::string()> print_target_of;
  std::string PrintTarget() const {
    return !print_target.empty() || !print_target_of ? print_target : print_target_of();
  }
  std::vector<std::string> files_written;
};

// What a progress window shows.
struct ProgressState {
  std::string title, text2, text3;
  int bar = 0;
  // Control 0 is the title; 2 and 3 are the two texts; others are ignored.
  void SetText(int control, const std::string& text);
};

class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
  virtual void Show() = 0;
  // Control 0 is the title; 2 and 3 are the two texts.
  virtual void SetText(int control, const std::string& text) = 0;
  virtual void SetBar(int value) = 0;  // 0..100
  virtual void Redraw() = 0;
  virtual void Close() = 0;
  // False when nothing the window is told is ever seen (no terminal, no
  // host callback): the run then spares itself the work of its figures.
  virtual bool Shows() const { return true; }
};

class WindowServices {
 public:
  virtual ~WindowServices() = default;
  // Returns when the user has closed the box. Texts are UTF-8.
  virtual void MessageBox(const std::string& text, const std::string& caption, int icon,
                          Buttons buttons) = 0;
  // Shows an error text; returning lets the caller go on.
  virtual void Stop(const std::string& text) = 0;
  virtual std::unique_ptr<ProgressWindow> CreateProgressWindow(const std::string& initial_title) = 0;
  // The preview component: shows the pages and waits for the user. True
  // when the user asks to print them. Services without a preview answer no.
  virtual bool Preview(const PreviewContent& content) {
    (void)content;
    return false;
  }
};

// How the terminal services' preview answers.
struct TerminalOptions {
  enum class Preview {
    kAskWhenTerminal,  // ask when standard input is a terminal, else `answer`
    kAsk,              // always ask on standard input (end of input: `answer`)
  };
  Preview preview = Preview::kAskWhenTerminal;
  bool answer = false;  // also the answer an empty reply takes
};

// Messages on stderr; a progress display only when stderr is a terminal. A
// message never lands on the end of a progress line: the line is ended
// first. The preview tells the page count, the files already written and
// where the pages go, then asks "s/n" (a reply it does not understand asks
// again).
std::shared_ptr<WindowServices> TerminalServices(TerminalOptions options = {});

// Services that show nothing, for runs nobody watches (a batch worker, the
// quiet run behind explain, verify and reconcile): messages and progress go
// nowhere (the run's caller keeps the texts), the progress window answers
// Shows() false, and the preview answers "do not print" without working out
// where printing would go.
std::shared_ptr<WindowServices> SilentServices();

// The desktop services (progress window, message boxes and preview as
// windows), loaded only when asked for. nullptr when there is no display or
// they cannot be loaded.
std::shared_ptr<WindowServices> DesktopServices();

// What a run showed, in order, for tests to read.
struct Recorded {
  enum class Kind { kMessage, kStop, kProgressOpen, kProgressShow, kTitle, kText2, kText3, kBar,
                    kRedraw, kProgressClose, kPreview };
  Kind kind;
  std::string text;  // message, caption-less; title or texts; a preview's print target
  int value = 0;     // bar value; the icon of a message; a preview's page count
};

class RecordingServices final : public WindowServices {
 public:
  void MessageBox(const std::string& text, const std::string& caption, int icon, Buttons buttons) override;
  void Stop(const std::string& text) override;
  std::unique_ptr<ProgressWindow> CreateProgressWindow(const std::string& initial_title) override;
  // Records the preview, calls `on_preview` when set, answers `preview_answer`.
  bool Preview(const PreviewContent& content) override;

  bool preview_answer = false;
  bool shows_progress = true;  // what its progress windows answer to Shows()
  std::function<void(const PreviewContent&)> on_preview;
  std::vector<PreviewContent> previews;  // copies; their pages are not kept
  std::vector<Recorded> events;
  std::vector<std::string> Messages() const;  // message boxes only
  std::vector<std::string> Stops() const;
  std::vector<int> Bars() const;
  std::vector<std::string> Titles() const;
};

// The services in force for the process (terminal ones until replaced). A
// run takes them once at its start and keeps them to its end.
std::shared_ptr<WindowServices> Current();
void Install(std::shared_ptr<WindowServices> services);

}  // namespace qelba::window
