// The progress window "P1$PROGRESSWINDOW": a title, two centred texts, a bar
// and a "Cancel" button, placed in dialog units of the desktop's window font
// (a quarter of its average character width across, an eighth of its
// character height down), centred on the screen.
//
// The run handles no events while it works, so the window does not react to
// the user and the button does nothing; each Redraw() paints the window at
// once with what the callers last set, and handles what the toolkit has
// waiting, so the window is seen current at every redraw.
#include "platform/window/gtk/progress_window.h"

#include <gtk/gtk.h>

#include <cmath>

#include "platform/window/gtk/toolkit.h"

namespace qelba::window::desktop {
namespace {

// The layout, in dialog units.
struct Rect {
  int x, y, width, height;
};
constexpr int kWindowWidth = 142, kWindowHeight = 59;
constexpr Rect kBar{15, 15, 111, 12};
constexpr Rect kText2{0, 3, 141, 10};
constexpr Rect kText3{0, 30, 141, 10};
constexpr Rect kCancel{45, 42, 50, 15};

// Pixels per 4 dialog units across and per 8 down, measured on `widget`'s font.
struct BaseUnits {
  int x = 8, y = 16;
  int Across(int dlu) const { return (dlu * x + 2) / 4; }
  int Down(int dlu) const { return (dlu * y + 4) / 8; }
};

BaseUnits MeasureBaseUnits(GtkWidget* widget) {
  PangoLayout* layout =
      gtk_widget_create_pango_layout(widget, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  BaseUnits b;
  if (w > 0) b.x = (w / 26 + 1) / 2;
  if (h > 0) b.y = h;
  return b;
}

class DesktopProgress final : public ProgressWindow {
 public:
  explicit DesktopProgress(std::string title) { title_ = std::move(title); }
  ~DesktopProgress() override { Close(); }
  DesktopProgress(const DesktopProgress&) = delete;
  DesktopProgress& operator=(const DesktopProgress&) = delete;

  void Show() override {
    std::lock_guard lock(ToolkitMutex());
    if (window_ != nullptr) return;
    Build();
    Apply();
    gtk_widget_show_all(window_);
    PumpUntil([this] { return draws_ > 0; }, 2000);
  }

  void SetText(int control, const std::string& text) override {
    if (control == 0) title_ = text;
    if (control == 2) text2_ = text;
    if (control == 3) text3_ = text;
  }
  void SetBar(int value) override { bar_ = value < 0 ? 0 : value > 100 ? 100 : value; }

  void Redraw() override {
    std::lock_guard lock(ToolkitMutex());
    if (window_ == nullptr) return;
    Apply();
    // Lay out and paint now rather than at the toolkit's next frame: the
    // run will not come back to the event loop before its next redraw.
    gtk_container_check_resize(GTK_CONTAINER(window_));
    if (GdkWindow* w = gtk_widget_get_window(window_)) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gdk_window_process_updates(w, TRUE);
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
    gdk_display_flush(gtk_widget_get_display(window_));
    PumpEvents();
  }

  void Close() override {
    std::lock_guard lock(ToolkitMutex());
    if (window_ == nullptr) return;
    gtk_widget_destroy(window_);
    window_ = nullptr;
    PumpEvents();
  }

 private:
  void Build() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window_, "P1$PROGRESSWINDOW");
    gtk_window_set_role(GTK_WINDOW(window_), "P1$PROGRESSWINDOW");
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
    // The user cannot close it: it goes when the run ends.
    g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_true), nullptr);
    g_signal_connect_after(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer self) -> gboolean {
                             ++static_cast<DesktopProgress*>(self)->draws_;
                             return FALSE;
                           }),
                           this);

    const BaseUnits u = MeasureBaseUnits(window_);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_widget_set_size_request(fixed, u.Across(kWindowWidth), u.Down(kWindowHeight));
    gtk_container_add(GTK_CONTAINER(window_), fixed);

    auto place = [&](GtkWidget* w, const Rect& r) {
      gtk_widget_set_size_request(w, u.Across(r.width), u.Down(r.height));
      gtk_fixed_put(GTK_FIXED(fixed), w, u.Across(r.x), u.Down(r.y));
    };
    auto text = [&](const Rect& r) {
      GtkWidget* l = gtk_label_new("");
      gtk_label_set_xalign(GTK_LABEL(l), 0.5f);
      gtk_label_set_justify(GTK_LABEL(l), GTK_JUSTIFY_CENTER);
      gtk_label_set_ellipsize(GTK_LABEL(l), PANGO_ELLIPSIZE_END);
      gtk_label_set_single_line_mode(GTK_LABEL(l), TRUE);
      place(l, r);
      return l;
    };
    label2_ = text(kText2);
    label3_ = text(kText3);

    bar_widget_ = gtk_progress_bar_new();
    const int bar_height = u.Down(kBar.height);
    StyleWidget(bar_widget_, "progressbar trough, progressbar progress { min-height: " +
                                 std::to_string(bar_height > 4 ? bar_height - 2 : bar_height) + "px; }");
    place(bar_widget_, kBar);

    GtkWidget* cancel = gtk_button_new_with_label(Tr("Cancel"));
    StyleWidget(cancel, "button { min-height: 0; padding-top: 0; padding-bottom: 0; }");
    place(cancel, kCancel);
  }

  void Apply() {
    gtk_window_set_title(GTK_WINDOW(window_), ValidText(title_).c_str());
    gtk_label_set_text(GTK_LABEL(label2_), ValidText(text2_).c_str());
    gtk_label_set_text(GTK_LABEL(label3_), ValidText(text3_).c_str());
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_widget_), bar_ / 100.0);
  }

  std::string title_, text2_, text3_;
  int bar_ = 0;
  GtkWidget* window_ = nullptr;  // owned by the toolkit until Close()
  GtkWidget* label2_ = nullptr;
  GtkWidget* label3_ = nullptr;
  GtkWidget* bar_widget_ = nullptr;
  int draws_ = 0;
};

}  // namespace

std::unique_ptr<ProgressWindow> MakeProgressWindow(const std::string& initial_title) {
  return std::make_unique<DesktopProgress>(initial_title);
}

}  // namespace qelba::window::desktop
