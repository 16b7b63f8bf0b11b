// The entry point of the desktop module and its window services: message
// boxes and the stop facility as modal dialogs, the progress window and the
// preview.
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/window/desktop_module.h"
#include "platform/window/gtk/preview_window.h"
#include "platform/window/gtk/progress_window.h"
#include "platform/window/gtk/toolkit.h"

namespace qelba::window::desktop {

namespace {
DesktopHost host_table;
}  // namespace

std::recursive_mutex& ToolkitMutex() {
  static std::recursive_mutex m;
  return m;
}

void PumpEvents() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

const DesktopHost& Host() { return host_table; }

std::string ValidText(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  // Texts that are not UTF-8 come from the host's records, in code page 1252.
  gchar* converted = g_convert(text.data(), static_cast<gssize>(text.size()), "UTF-8", "WINDOWS-1252", nullptr,
                               nullptr, nullptr);
  if (converted == nullptr) converted = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(converted);
  g_free(converted);
  return out;
}

void StyleWidget(GtkWidget* widget, const std::string& css) {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

namespace {

// The system's predefined icons by number, as the callers give them.
GtkMessageType MessageTypeOf(int icon) {
  switch (icon) {
    case 32513: return GTK_MESSAGE_ERROR;     // hand
    case 32514: return GTK_MESSAGE_QUESTION;  // question mark
    case 32515: return GTK_MESSAGE_WARNING;   // exclamation
    case 32516: return GTK_MESSAGE_INFO;      // asterisk
    default: return GTK_MESSAGE_OTHER;
  }
}

// A modal box with one OK button, centred on the screen; returns when the
// user has closed it.
void RunDialog(GtkMessageType type, const std::string& text, const std::string& caption) {
  std::lock_guard lock(ToolkitMutex());
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                             ValidText(text).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), ValidText(caption).c_str());
  // The toolkit no longer shows the icon of a message type by itself.
  const char* icon = type == GTK_MESSAGE_QUESTION ? "dialog-question"
                     : type == GTK_MESSAGE_ERROR  ? "dialog-error"
                     : type == GTK_MESSAGE_WARNING ? "dialog-warning"
                     : type == GTK_MESSAGE_INFO    ? "dialog-information"
                                                   : nullptr;
  if (icon != nullptr) {
    GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
    gtk_widget_show(image);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  PumpEvents();
}

class Desktop final : public WindowServices {
 public:
  void MessageBox(const std::string& text, const std::string& caption, int icon, Buttons) override {
    RunDialog(MessageTypeOf(icon), text, caption);
  }
  void Stop(const std::string& text) override { RunDialog(GTK_MESSAGE_ERROR, text, "Error"); }
  std::unique_ptr<ProgressWindow> CreateProgressWindow(const std::string& initial_title) override {
    return MakeProgressWindow(initial_title);
  }
  bool Preview(const PreviewContent& content) override { return ShowPreview(content); }
};

std::shared_ptr<WindowServices>& Services() {
  static std::shared_ptr<WindowServices> s;
  return s;
}

}  // namespace
}  // namespace qelba::window::desktop

extern "C" __attribute__((visibility("default"))) void qelba_desktop_open(const qelba::window::DesktopHost& host,
                                                                         qelba::window::DesktopOpened& opened) {
  using namespace qelba::window::desktop;
  std::lock_guard lock(ToolkitMutex());
  if (host.version != qelba::window::kDesktopInterfaceVersion || host.render_page == nullptr ||
      host.translate == nullptr) {
    opened.reason = "the desktop module does not belong to this program (interface version " +
                    std::to_string(host.version) + ", module " +
                    std::to_string(qelba::window::kDesktopInterfaceVersion) + ")";
    return;
  }
  if (!Services()) {
    // The process's locale belongs to the program (the host): opening the
    // display must not switch number formats and the like under it.
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* d = std::getenv("DISPLAY");
      const char* w = std::getenv("WAYLAND_DISPLAY");
      opened.reason = std::string("the display does not open (DISPLAY=") + (d != nullptr ? d : "") +
                      ", WAYLAND_DISPLAY=" + (w != nullptr ? w : "") + ")";
      return;
    }
    host_table = host;
    Services() = std::make_shared<Desktop>();
  }
  opened.services = Services();
}
