// The C entry points of libqelba. Nothing thrown inside crosses them.
#include "qelba.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/dict/dictionary.h"
#include "platform/dict/globals_access.h"
#include "platform/engine/printer.h"
#include "platform/host/utility.h"
#include "platform/window/desktop.h"
#include "platform/window/window.h"
#include "run/harness.h"

namespace {

using qelba::dict::CurrentThread;
using qelba::dict::FindDefinition;

// Copies at most size - 1 bytes and closes the text with a zero: "abcdef" into 4 bytes gives
// "abc". The cut counts bytes, not characters.
void CopyOut(const std::string& s, char* out, size_t size) {
  // Must come first: with a size of 0, size - 1 would wrap round to the largest size_t.
  if (out == nullptr || size == 0) return;
  const size_t n = std::min(s.size(), size - 1);
  std::memcpy(out, s.data(), n);
  out[n] = '\0';
}

std::string Text(const char* s) { return s == nullptr ? std::string() : std::string(s); }

// Every entry point runs its body through Guarded: nothing thrown inside
// (a failed allocation while a text is built, say) crosses to the host. A
// throw gives the entry point's error answer `failed`, after `on_throw` has
// had the exception's text (when there is one to give).
template <class R, class Body, class OnThrow>
R Guarded(R failed, Body&& body, OnThrow&& on_throw) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    // on_throw may itself throw, for instance while it builds a text. Since the function is
    // noexcept, an exception leaving this handler would end the process.
    try {
      on_throw(e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      on_throw("");
    } catch (...) {
    }
  }
  return failed;
}
// For entry points with no place to put an error text; the answer alone tells of the failure.
template <class R, class Body>
R Guarded(R failed, Body&& body) noexcept {
  return Guarded(failed, std::forward<Body>(body), [](const char*) {});
}
template <class Body>
void Guarded(Body&& body) noexcept {
  (void)Guarded(0, [&] {
    // The body's 0 is only there to give the general form a value to return, since `failed` cannot
    // be void.
    body();
    return 0;
  });
}

// Window services that call the host's callbacks.
class HostWindows final : public qelba::window::WindowServices {
 public:
  // Copies the host's table, so the host may drop its struct after the call. The callbacks and the
  // context they are given must stay valid while these services are in use.
  explicit HostWindows(const QelbaWindowServices& s) : s_(s) {}
  void MessageBox(const std::string& text, const std::string& caption, int icon,
                  qelba::window::Buttons) override {
    if (s_.message_box != nullptr) s_.message_box(s_.context, text.c_str(), caption.c_str(), icon);
  }
  void Stop(const std::string& text) override {
    if (s_.stop != nullptr) s_.stop(s_.context, text.c_str());
  }
  std::unique_ptr<qelba::window::ProgressWindow> CreateProgressWindow(const std::string& title) override {
    return std::make_unique<Progress>(s_, title);
  }
  bool Preview(const qelba::window::PreviewContent& content) override {
    // Without a callback the answer is false, the same as when the host's callback returns 0.
    if (s_.preview == nullptr) return false;
    std::string files;
    // One file per line with no line break at the end: two files give "a\nb".
    for (const std::string& f : content.files_written) files += (files.empty() ? "" : "\n") + f;
    const int pages = content.pages != nullptr ? static_cast<int>(content.pages->size()) : 0;
    // Kept in a local so that the pointer given to the callback stays valid during the call. The
    // host must copy both texts if it wants them afterwards.
    const std::string target = content.PrintTarget();
    return s_.preview(s_.context, pages, target.c_str(), files.c_str()) != 0;
  }

 private:
  class Progress final : public qelba::window::ProgressWindow {
   public:
    Progress(const QelbaWindowServices& s, std::string title) : s_(s) { state_.title = std::move(title); }
    // A window destroyed while open still reports its closing, so each progress_open is matched by
    // one progress_close.
    ~Progress() override { Close(); }
    void Show() override {
      // A repeated Show does not open the host's window twice; after Close it can be opened again.
      if (shown_) return;
      shown_ = true;
      if (s_.progress_open != nullptr) s_.progress_open(s_.context, state_.title.c_str());
    }
    // Texts and bar are only stored here; the host learns of them at the next Redraw.
    void SetText(int control, const std::string& text) override { state_.SetText(control, text); }
    void SetBar(int value) override { state_.bar = value; }
    bool Shows() const override { return s_.progress != nullptr; }
    void Redraw() override {
      if (s_.progress != nullptr) {
        s_.progress(s_.context, state_.title.c_str(), state_.text2.c_str(), state_.text3.c_str(), state_.bar);
      }
    }
    void Close() override {
      if (!shown_) return;
      shown_ = false;
      if (s_.progress_close != nullptr) s_.progress_close(s_.context);
    }

   private:
    // Its own copy, so the window does not depend on the HostWindows object that made it.
    QelbaWindowServices s_;
    qelba::window::ProgressState state_;
    bool shown_ = false;
  };
  QelbaWindowServices s_;
};

}  // namespace

extern "C" {

void QELBA(void) { qelba::run::Qelba(); }

int qelba_open_database(const char* path, char* error, size_t error_size) {
  return Guarded(
      -1,
      [&] {
        std::unique_ptr<qelba::dict::Database> db;
        qelba::Status st = qelba::dict::OpenDatabase(Text(path), qelba::dict::OpenMode::kReadOnly, &db);
        // Returns before anything is attached, so a failed open does not replace the database
        // attached earlier.
        if (!st.ok()) {
          CopyOut(st.message(), error, error_size);
          return -1;
        }
        // Ownership passes to the thread; `db` is empty from here on.
        CurrentThread().AttachDatabase(std::move(db));
        CopyOut("", error, error_size);
        return 0;
      },
      [&](const char* what) { CopyOut(what, error, error_size); });
}

void qelba_close_database(void) {
  Guarded([] { CurrentThread().AttachDatabase(nullptr); });
}

// Gives the address of the thread's own buffer, not a copy: what the host writes there is what
// later reads and the run work with. An unknown prefix gives null and leaves `size` as it was.
unsigned char* qelba_record_buffer(const char* prefix, size_t* size) {
  return Guarded(static_cast<unsigned char*>(nullptr), [&]() -> unsigned char* {
    const auto* def = FindDefinition(Text(prefix));
    if (def == nullptr) return nullptr;
    auto& buffer = CurrentThread().Buffer(def->id);
    if (size != nullptr) *size = buffer.size();
    return reinterpret_cast<unsigned char*>(buffer.data());
  });
}

int qelba_clear_record(const char* prefix) {
  return Guarded(-1, [&] {
    const auto* def = FindDefinition(Text(prefix));
    if (def == nullptr) return -1;
    CurrentThread().Clear(def->id);
    return 0;
  });
}

// Answers 0 when the record was read, 1 when there is none, and -1 for an unknown prefix or
// another failure. Only the record's id is passed on, so the key has to be in its buffer before
// the call.
int qelba_read_record(const char* prefix) {
  return Guarded(-1, [&] {
    const auto* def = FindDefinition(Text(prefix));
    if (def == nullptr) return -1;
    const qelba::Status st = CurrentThread().Read(def->id);
    if (st.ok()) return 0;
    return st.code() == qelba::Status::Code::kNotFound ? 1 : -1;
  });
}

unsigned char qelba_global_request(void) {
  // The cast makes the answer's type unsigned char; a plain 0 would make it int.
  return Guarded(static_cast<unsigned char>(0), [] { return CurrentThread().global_request; });
}
void qelba_set_global_request(unsigned char value) {
  Guarded([&] { CurrentThread().global_request = value; });
}
unsigned char qelba_global_response(void) {
  return Guarded(static_cast<unsigned char>(0), [] { return CurrentThread().global_response; });
}
void qelba_set_global_response(unsigned char value) {
  Guarded([&] { CurrentThread().global_response = value; });
}

int qelba_get_global(const char* name, char* out, size_t out_size) {
  return Guarded(-1, [&] {
    const auto v = qelba::dict::GetGlobal(Text(name));
    if (!v) return -1;
    CopyOut(*v, out, out_size);
    // The full length, even when the copy was cut: a value of 10 bytes with an out_size of 5
    // copies 4 and returns 10. A null `out` can thus be used to ask for the length.
    return static_cast<int>(v->size());
  });
}

int qelba_set_global(const char* name, const char* value) {
  return Guarded(-1, [&] {
    return qelba::dict::SetGlobal(Text(name), Text(value)) ? 0 : -1;
  });
}

int qelba_install_desktop_windows(char* reason, size_t reason_size) {
  return Guarded(
      0,
      [&] {
        auto desktop = qelba::window::DesktopServices();
        if (!desktop) {
          CopyOut(qelba::window::DesktopUnavailableReason(), reason, reason_size);
          return 0;
        }
        qelba::window::Install(std::move(desktop));
        CopyOut("", reason, reason_size);
        // 1 means installed, with `reason` emptied; 0 means nothing was installed and `reason`
        // says why.
        return 1;
      },
      [&](const char*) { CopyOut("the desktop windows cannot be opened", reason, reason_size); });
}

void qelba_install_window_services(const QelbaWindowServices* services) {
  Guarded([&] {
    if (services == nullptr) {
      qelba::window::Install(nullptr);
    } else {
      qelba::window::Install(std::make_shared<HostWindows>(*services));
    }
  });
}

void qelba_set_output_choice(const QelbaOutputChoice* choice, int cancelled) {
  Guarded([&] {
    // `cancelled` counts only without a choice: then non-zero installs a chooser that answers with
    // no choice, and zero installs a null chooser. With a choice given, it is ignored.
    if (choice == nullptr) {
      if (cancelled != 0) {
        qelba::host::InstallChooser(qelba::host::FixedChooser(std::nullopt));
      } else {
        qelba::host::InstallChooser(nullptr);
      }
      return;
    }
    qelba::host::OutputChoice c;
    // A null destination keeps the default of OutputChoice, whereas the other texts become empty
    // when null.
    if (choice->destination != nullptr) c.destination = choice->destination;
    c.file_printer = Text(choice->file_printer);
    c.stem = Text(choice->stem);
    c.copies = choice->copies;
    c.select_font = choice->select_font != 0;
    c.typeface = Text(choice->typeface);
    c.font_size = choice->font_size;
    c.font_color = choice->font_color;
    c.font_style = choice->font_style;
    c.landscape = choice->landscape != 0;
    qelba::host::InstallChooser(qelba::host::FixedChooser(c));
  });
}

void qelba_select_printer(const char* name) {
  Guarded([&] { qelba::engine::SelectPrinter(Text(name)); });
}

int qelba_printer_settings(QelbaPrinterSettings* out) {
  // Checked ahead of the guarded body because the error handler writes to `out` as well.
  if (out == nullptr) return -1;
  return Guarded(
      -1,
      [&] {
        const qelba::engine::PrinterSettings s = qelba::engine::CurrentPrinterSettings();
        // With no printer in the settings, the selected printer's name is given instead, and
        // printer_selected is 0 to tell the two cases apart.
        const std::string printer = s.printer.empty() ? qelba::engine::SelectedPrinterName() : s.printer;
        CopyOut(printer, out->printer, sizeof out->printer);
        out->printer_selected = s.printer.empty() ? 0 : 1;
        out->print_to_file = s.print_to_file ? 1 : 0;
        CopyOut(s.print_file, out->print_file, sizeof out->print_file);
        out->copies = s.copies;
        return 0;
      },
      [&](const char*) {
        // After a throw only the two texts are emptied; the numbers are not reset, so the host
        // must go by the -1.
        CopyOut("", out->printer, sizeof out->printer);
        CopyOut("", out->print_file, sizeof out->print_file);
      });
}

}  // extern "C"
