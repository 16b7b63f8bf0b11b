/*
 * Gives the process its window services in three kinds: one that writes messages to stderr and
 * asks the preview question on stdin, one that does nothing, and one that appends what it is told
 * to a list for tests. The terminal services and their progress windows share one flag for the
 * progress line on stderr, and a message ends an open line before it is written. A terminal
 * progress window only stores what it is given until Redraw(), and draws only between Show() and
 * Close(). Current() and Install() reach the one installed service under a mutex.
 */
#include "platform/window/window.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>

#include "platform/messages.h"

namespace qelba::window {
namespace {

// The run's own texts that these terminal services show, listed for the
// catalogues (they reach the services as values, not as marked texts).
[[maybe_unused]] constexpr const char* kRunTexts[] = {
    N_("Clase de Prestamo no encontrado"), N_("Empleado no localizado"), N_("Tipo de nomina no localizado"),
    N_("Progress..."), N_("Buscando Libranza"), N_("Generando Compromisos"), N_("Generando Reporte"),
};

// The terminal's one line of progress, shared by every terminal service of
// the process and their progress windows (they all write to stderr):
// whoever writes something else ends the line first.
struct TerminalLine {
  std::atomic<bool> open{false};  // a progress line is drawn and not ended
  // The exchange tests and clears the flag in one step, so two threads ending the same line write
  // one newline between them.
  void End() {
    if (open.exchange(false)) {
      std::fputc('\n', stderr);
      std::fflush(stderr);
    }
  }
};

std::shared_ptr<TerminalLine> TheTerminalLine() {
  static const std::shared_ptr<TerminalLine> line = std::make_shared<TerminalLine>();
  return line;
}

class TerminalProgress final : public ProgressWindow {
 public:
  TerminalProgress(std::string title, std::shared_ptr<TerminalLine> line)
      : tty_(isatty(STDERR_FILENO) == 1), line_(std::move(line)) {
    state_.title = std::move(title);
  }
  ~TerminalProgress() override { Close(); }

  void Show() override { shown_ = true; }
  void SetText(int control, const std::string& text) override { state_.SetText(control, text); }
  void SetBar(int value) override { state_.bar = value; }
  bool Shows() const override { return tty_; }
  void Redraw() override {
    if (!shown_ || !tty_) return;
    constexpr int kWidth = 30;
    // Integer division rounds down: 50 gives 15 marks and 99 gives 29, so the bar looks full only
    // at 100.
    const int filled = state_.bar * kWidth / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, '.');
    // The carriage return and the erase sequence clear the old line first, so a shorter text
    // leaves no tail of a longer one. No newline follows: the line stays open for the next redraw
    // to overwrite.
    std::fprintf(stderr, "\r\033[K%s [%s] %3d%% %s %s", _(state_.title.c_str()), bar.c_str(), state_.bar,
                 state_.text2.c_str(), state_.text3.c_str());
    std::fflush(stderr);
    drawn_ = true;
    line_->open = true;
  }
  // Erases the line only while it is still open. Once a message has ended it, the cursor is on
  // another line and the erase would hit that one. Clearing both flags lets the destructor call
  // this again without effect.
  void Close() override {
    if (drawn_ && line_->open.exchange(false)) {
      std::fprintf(stderr, "\r\033[K");
      std::fflush(stderr);
    }
    drawn_ = false;
    shown_ = false;
  }

 private:
  ProgressState state_;
  bool tty_;
  std::shared_ptr<TerminalLine> line_;
  bool shown_ = false;
  bool drawn_ = false;
};

// "s", "si", "sí" (any case) is yes, "n", "no" no, an empty reply `fallback`;
// nullopt for anything else.
std::optional<bool> ReadYesNo(const std::string& reply, bool fallback) {
  std::string r;
  for (const char c : reply) {
    if (c != ' ' && c != '\t' && c != '\r') r += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (r.empty()) return fallback;
  // Lowercasing works byte by byte and is not relied on for the two-byte accented letter, so its
  // small and capital forms are both listed.
  if (r == "s" || r == "si" || r == "s\xc3\xad" || r == "s\xc3\x8d" || r == "y" || r == "yes") return true;
  if (r == "n" || r == "no") return false;
  return std::nullopt;
}

class Terminal final : public WindowServices {
 public:
  explicit Terminal(TerminalOptions options) : options_(options), line_(TheTerminalLine()) {}

  void MessageBox(const std::string& text, const std::string& caption, int, Buttons) override {
    line_->End();
    if (caption.empty()) {
      std::fprintf(stderr, "%s\n", _(text.c_str()));
    } else {
      std::fprintf(stderr, "%s: %s\n", _(caption.c_str()), _(text.c_str()));
    }
  }
  void Stop(const std::string& text) override {
    line_->End();
    std::fprintf(stderr, "%s %s\n", _("error:"), text.c_str());
  }
  std::unique_ptr<ProgressWindow> CreateProgressWindow(const std::string& title) override {
    return std::make_unique<TerminalProgress>(title, line_);
  }
  bool Preview(const PreviewContent& content) override {
    // With the default options and input from a pipe nothing is asked or written, and the answer
    // is the configured one.
    const bool ask = options_.preview == TerminalOptions::Preview::kAsk || isatty(STDIN_FILENO) == 1;
    if (!ask) return options_.answer;
    line_->End();
    const std::size_t pages = content.pages != nullptr ? content.pages->size() : 0;
    std::fprintf(stderr, "%s %zu\n", _("Vista previa, paginas:"), pages);
    for (const std::string& f : content.files_written) std::fprintf(stderr, "  %s %s\n", _("grabado:"), f.c_str());
    // Working the target out may be costly, so it is asked for once, and only after it is settled
    // that the question is shown.
    if (const std::string target = content.PrintTarget(); !target.empty()) {
      std::fprintf(stderr, "  %s %s\n", _("al imprimir:"), target.c_str());
    }
    for (;;) {
      std::fprintf(stderr, "%s [%s]: ", _("Imprimir? (s/n)"), options_.answer ? _("s") : "n");
      std::fflush(stderr);
      std::string reply;
      // At the end of input every further read would fail too, so the loop must leave here instead
      // of asking forever.
      if (!std::getline(std::cin, reply)) {
        std::fputc('\n', stderr);
        return options_.answer;
      }
      if (const auto yes = ReadYesNo(reply, options_.answer)) return *yes;
      std::fprintf(stderr, "%s\n", _("Responda s o n."));
    }
  }

 private:
  TerminalOptions options_;
  std::shared_ptr<TerminalLine> line_;
};

// Adds its events to the list of the services that made it, so they stay in order with messages
// and previews. It holds a plain reference: the services must outlive it.
class RecordingProgress final : public ProgressWindow {
 public:
  explicit RecordingProgress(RecordingServices& owner) : owner_(owner) {}
  void Show() override { owner_.events.push_back({Recorded::Kind::kProgressShow, "", 0}); }
  void SetText(int control, const std::string& text) override {
    // Any control other than 0 and 2 counts as the third text; its number is kept in the value.
    const Recorded::Kind k = control == 0   ? Recorded::Kind::kTitle
                             : control == 2 ? Recorded::Kind::kText2
                                            : Recorded::Kind::kText3;
    owner_.events.push_back({k, text, control});
  }
  void SetBar(int value) override { owner_.events.push_back({Recorded::Kind::kBar, "", value}); }
  void Redraw() override { owner_.events.push_back({Recorded::Kind::kRedraw, "", 0}); }
  void Close() override { owner_.events.push_back({Recorded::Kind::kProgressClose, "", 0}); }
  bool Shows() const override { return owner_.shows_progress; }

 private:
  RecordingServices& owner_;
};

std::mutex& InstallMutex() {
  static std::mutex m;
  return m;
}
// Hands out the slot itself, so callers hold InstallMutex() while they read or replace it.
std::shared_ptr<WindowServices>& Slot() {
  static std::shared_ptr<WindowServices> services = TerminalServices();
  return services;
}

}  // namespace

void ProgressState::SetText(int control, const std::string& text) {
  if (control == 0) title = text;
  if (control == 2) text2 = text;
  if (control == 3) text3 = text;
}

std::shared_ptr<WindowServices> TerminalServices(TerminalOptions options) {
  return std::make_shared<Terminal>(options);
}

namespace {

class Silent final : public WindowServices {
 public:
  void MessageBox(const std::string&, const std::string&, int, Buttons) override {}
  void Stop(const std::string&) override {}
  std::unique_ptr<ProgressWindow> CreateProgressWindow(const std::string&) override {
    return std::make_unique<NoProgress>();
  }
  bool Preview(const PreviewContent&) override { return false; }

 private:
  struct NoProgress final : ProgressWindow {
    void Show() override {}
    void SetText(int, const std::string&) override {}
    void SetBar(int) override {}
    void Redraw() override {}
    void Close() override {}
    bool Shows() const override { return false; }
  };
};

}  // namespace

std::shared_ptr<WindowServices> SilentServices() { return std::make_shared<Silent>(); }

void RecordingServices::MessageBox(const std::string& text, const std::string&, int icon, Buttons) {
  events.push_back({Recorded::Kind::kMessage, text, icon});
}
void RecordingServices::Stop(const std::string& text) { events.push_back({Recorded::Kind::kStop, text, 0}); }
bool RecordingServices::Preview(const PreviewContent& content) {
  const int pages = content.pages != nullptr ? static_cast<int>(content.pages->size()) : 0;
  // The kept copy outlives the call, so the target is worked out now, and the callable and the
  // borrowed pages are dropped.
  PreviewContent copy = content;
  copy.print_target = content.PrintTarget();
  copy.print_target_of = nullptr;
  copy.pages = nullptr;
  events.push_back({Recorded::Kind::kPreview, copy.print_target, pages});
  previews.push_back(std::move(copy));
  // Gets the original, so a test can still read the pages; the recorded copy is already in the
  // lists.
  if (on_preview) on_preview(content);
  return preview_answer;
}
std::unique_ptr<ProgressWindow> RecordingServices::CreateProgressWindow(const std::string& title) {
  events.push_back({Recorded::Kind::kProgressOpen, title, 0});
  return std::make_unique<RecordingProgress>(*this);
}

namespace {
std::vector<std::string> TextsOf(const std::vector<Recorded>& ev, Recorded::Kind k) {
  std::vector<std::string> out;
  for (const Recorded& e : ev) {
    if (e.kind == k) out.push_back(e.text);
  }
  return out;
}
}  // namespace

std::vector<std::string> RecordingServices::Messages() const { return TextsOf(events, Recorded::Kind::kMessage); }
std::vector<std::string> RecordingServices::Stops() const { return TextsOf(events, Recorded::Kind::kStop); }
// The title a window was created with is not here: it is recorded under kProgressOpen.
std::vector<std::string> RecordingServices::Titles() const { return TextsOf(events, Recorded::Kind::kTitle); }
std::vector<int> RecordingServices::Bars() const {
  std::vector<int> out;
  for (const Recorded& e : events) {
    if (e.kind == Recorded::Kind::kBar) out.push_back(e.value);
  }
  return out;
}

// The copied pointer keeps the services alive for the caller even when Install() replaces them
// meanwhile.
std::shared_ptr<WindowServices> Current() {
  std::lock_guard lock(InstallMutex());
  return Slot();
}

// Null brings back terminal services with default options.
void Install(std::shared_ptr<WindowServices> services) {
  std::lock_guard lock(InstallMutex());
  Slot() = services ? std::move(services) : TerminalServices();
}

}  // namespace qelba::window
