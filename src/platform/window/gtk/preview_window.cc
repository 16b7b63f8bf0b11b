// The preview window: one page at a time drawn from the page model (the
// drawing the PDF gets), white on grey, with page navigation, zoom, and the
// two answers "Print" and "Close" ("Imprimir" and "Cerrar" in Spanish). It
// opens fitting the whole page in a window of nine tenths of the screen.
//
// Keys: Page Down / Page Up (or the arrows) turn pages, Home and End go to
// the first and last page, + and - zoom, 0 fits the page again, Ctrl+P is
// Print and Escape Close.
#include "platform/window/gtk/preview_window.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/gtk/toolkit.h"

namespace qelba::window::desktop {
namespace {

constexpr int kMargin = 16;              // grey around the page, pixels
constexpr double kScreenDpi = 96.0;      // zoom 100 %: the page at its size
// Must stay in ascending order: Zoom() scans it from the front in both directions.
constexpr double kZoomSteps[] = {0.25, 0.33, 0.5, 0.67, 0.75, 0.9, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0};

// One modal showing of the preview. Run() builds the widgets and turns a main loop of its own
// until Answer() quits it. Buttons and keys change page_ or zoom_ and then call Update(), which
// sets the labels and the size of the area and asks for a redraw. Draw() later finds the scale
// that really applies and keeps it in shown_scale_, where Zoom() and ShowZoom() read it.
class Preview {
 public:
  // Content and pages are borrowed, not copied, and must outlive the object. Null pages count as a
  // document with no pages.
  explicit Preview(const PreviewContent& c) : content_(c) {
    if (c.pages != nullptr) pages_ = c.pages;
  }
  Preview(const Preview&) = delete;
  Preview& operator=(const Preview&) = delete;

  bool Run() {
    Build();
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(area_);
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    // Copied before the window goes: destroying it fires the "destroy" handler, which calls
    // Answer(false) and would turn a "Print" into a no.
    const bool answer = answer_;
    // window_ is already null when the display took the window away, so it is not destroyed a
    // second time.
    if (window_ != nullptr) gtk_widget_destroy(window_);
    PumpEvents();
    return answer;
  }

 private:
  int PageCount() const { return pages_ == nullptr ? 0 : static_cast<int>(pages_->size()); }

  void Build() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), Tr("Preview"));
    gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    // Used when no monitor is found: the window then opens at 900 x 720. Some displays name no
    // primary monitor, hence the try with the first one.
    GdkRectangle work{0, 0, 1000, 800};
    if (GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default())) {
      gdk_monitor_get_workarea(m, &work);
    } else if (GdkMonitor* first = gdk_display_get_monitor(gdk_display_get_default(), 0)) {
      gdk_monitor_get_workarea(first, &work);
    }
    gtk_window_set_default_size(GTK_WINDOW(window_), work.width * 9 / 10, work.height * 9 / 10);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<Preview*>(self)->Answer(false);
                       // TRUE keeps the toolkit from destroying the window itself; Run() does that
                       // once the loop has ended.
                       return TRUE;
                     }),
                     this);
    // Taken away from outside (the display's own close): the answer is no.
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* p = static_cast<Preview*>(self);
                       p->window_ = nullptr;
                       p->Answer(false);
                     }),
                     this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer self) {
                       return static_cast<Preview*>(self)->Key(e);
                     }),
                     this);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);

    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_container_set_border_width(GTK_CONTAINER(bar), 6);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);

    Button(bar, Tr("Print"), +[](GtkButton*, gpointer self) { static_cast<Preview*>(self)->Answer(true); });
    GtkWidget* close =
        Button(bar, Tr("Close"), +[](GtkButton*, gpointer self) { static_cast<Preview*>(self)->Answer(false); });
    // Button() packs from the start of the bar; these two calls move "Close" over to its far end.
    gtk_box_reorder_child(GTK_BOX(bar), close, -1);
    gtk_container_child_set(GTK_CONTAINER(bar), close, "pack-type", GTK_PACK_END, nullptr);
    gtk_box_pack_start(GTK_BOX(bar), gtk_separator_new(GTK_ORIENTATION_VERTICAL), FALSE, FALSE, 0);
    prev_ = Button(bar, Tr("\u25C0 Previous"), +[](GtkButton*, gpointer self) { static_cast<Preview*>(self)->Turn(-1); });
    page_label_ = gtk_label_new("");
    gtk_box_pack_start(GTK_BOX(bar), page_label_, FALSE, FALSE, 0);
    next_ = Button(bar, Tr("Next \u25B6"), +[](GtkButton*, gpointer self) { static_cast<Preview*>(self)->Turn(1); });
    gtk_box_pack_start(GTK_BOX(bar), gtk_separator_new(GTK_ORIENTATION_VERTICAL), FALSE, FALSE, 0);
    Button(bar, "\u2212", +[](GtkButton*, gpointer self) { static_cast<Preview*>(self)->Zoom(-1); });
    zoom_label_ = gtk_label_new("");
    gtk_label_set_width_chars(GTK_LABEL(zoom_label_), 6);
    gtk_box_pack_start(GTK_BOX(bar), zoom_label_, FALSE, FALSE, 0);
    Button(bar, "+", +[](GtkButton*, gpointer self) { static_cast<Preview*>(self)->Zoom(1); });
    Button(bar, Tr("Fit"), +[](GtkButton*, gpointer self) { static_cast<Preview*>(self)->Fit(); });

    scroller_ = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_box_pack_start(GTK_BOX(box), scroller_, TRUE, TRUE, 0);
    area_ = gtk_drawing_area_new();
    gtk_widget_set_can_focus(area_, TRUE);
    gtk_container_add(GTK_CONTAINER(scroller_), area_);
    g_signal_connect(area_, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer self) -> gboolean {
                       static_cast<Preview*>(self)->Draw(w, cr);
                       return TRUE;
                     }),
                     this);

    std::string where = content_.print_target.empty() ? "" : Tr("On printing: ") + content_.print_target;
    if (!content_.files_written.empty()) {
      std::string files;
      for (const std::string& f : content_.files_written) files += (files.empty() ? "" : ", ") + f;
      where += (where.empty() ? "" : "    ") + std::string(Tr("Files written: ")) + files;
    }
    where = ValidText(where);
    if (!where.empty()) {
      GtkWidget* status = gtk_label_new(where.c_str());
      gtk_label_set_xalign(GTK_LABEL(status), 0.0f);
      gtk_label_set_ellipsize(GTK_LABEL(status), PANGO_ELLIPSIZE_MIDDLE);
      gtk_widget_set_tooltip_text(status, where.c_str());
      gtk_widget_set_margin_start(status, 8);
      gtk_widget_set_margin_end(status, 8);
      gtk_widget_set_margin_top(status, 4);
      gtk_widget_set_margin_bottom(status, 4);
      gtk_box_pack_end(GTK_BOX(box), status, FALSE, FALSE, 0);
    }
    Update();
  }

  GtkWidget* Button(GtkWidget* bar, const char* label, void (*clicked)(GtkButton*, gpointer)) {
    GtkWidget* b = gtk_button_new_with_label(label);
    // A click leaves the keyboard focus on the drawing area, and Space or Enter cannot press a
    // button by accident.
    gtk_widget_set_can_focus(b, FALSE);
    g_signal_connect(b, "clicked", G_CALLBACK(clicked), this);
    gtk_box_pack_start(GTK_BOX(bar), b, FALSE, FALSE, 0);
    return b;
  }

  // Quitting the loop makes g_main_loop_run() in Run() return. While Run() destroys the window
  // loop_ is null, so the call that comes from there quits nothing.
  void Answer(bool print) {
    answer_ = print;
    if (loop_ != nullptr) g_main_loop_quit(loop_);
  }

  void Turn(int by) { Go(page_ + by); }
  void Go(int page) {
    // page_ counts from 0. With 3 pages, Next on the last one asks for 3 and stays at 2; with no
    // pages the inner max keeps the upper bound at 0, as clamp needs a range that is not reversed.
    page_ = std::clamp(page, 0, std::max(0, PageCount() - 1));
    Update();
  }

  // One zoom step from the scale shown now (the fitted one included).
  void Zoom(int direction) {
    // Turns pixels per thousandth of an inch into a zoom: 0.072 * 1000 / 96 = 0.75. Before the
    // first drawing there is no scale yet, and 1.0 stands in.
    const double now = shown_scale_ > 0 ? shown_scale_ * 1000.0 / kScreenDpi : 1.0;
    double next = now;
    if (direction > 0) {
      next = kZoomSteps[std::size(kZoomSteps) - 1];
      for (double z : kZoomSteps) {
        // The tolerance skips a step that looks the same as the present zoom: from a fitted 0.748,
        // plus goes to 0.9 and not to 0.75.
        if (z > now + 0.005) {
          next = z;
          break;
        }
      }
    } else {
      next = kZoomSteps[0];
      // No break here: the steps ascend, so the last one assigned is the largest below the present
      // zoom. From 0.748 that is 0.67.
      for (double z : kZoomSteps) {
        if (z < now - 0.005) next = z;
      }
    }
    zoom_ = next;
    Update();
  }
  void Fit() {
    zoom_ = 0;
    Update();
  }

  // TRUE ends the handling of the key, so the scrolled window does not also scroll on Page Down or
  // Home; FALSE passes it on.
  gboolean Key(GdkEventKey* e) {
    const bool ctrl = (e->state & GDK_CONTROL_MASK) != 0;
    switch (e->keyval) {
      case GDK_KEY_Page_Down: case GDK_KEY_Right: case GDK_KEY_KP_Page_Down: Turn(1); return TRUE;
      case GDK_KEY_Page_Up: case GDK_KEY_Left: case GDK_KEY_KP_Page_Up: Turn(-1); return TRUE;
      case GDK_KEY_Home: Go(0); return TRUE;
      case GDK_KEY_End: Go(PageCount() - 1); return TRUE;
      case GDK_KEY_plus: case GDK_KEY_KP_Add: case GDK_KEY_equal: Zoom(1); return TRUE;
      case GDK_KEY_minus: case GDK_KEY_KP_Subtract: Zoom(-1); return TRUE;
      case GDK_KEY_0: case GDK_KEY_KP_0: Fit(); return TRUE;
      case GDK_KEY_Escape: Answer(false); return TRUE;
      case GDK_KEY_p: case GDK_KEY_P:
        if (ctrl) {
          Answer(true);
          return TRUE;
        }
        return FALSE;
      default: return FALSE;
    }
  }

  const engine::Page* Current() const { return PageCount() == 0 ? nullptr : &(*pages_)[page_]; }

  // The scale in pixels per thousandth of an inch for an area of w x h.
  double ScaleFor(int w, int h) const {
    const engine::Page* p = Current();
    // A chosen zoom ignores w and h, which is why callers may pass 0, 0. Zoom 1 is 0.096 pixels
    // per thousandth of an inch.
    if (zoom_ > 0 || p == nullptr) return (zoom_ > 0 ? zoom_ : 1.0) * kScreenDpi / 1000.0;
    // The tighter side decides. A page of 8500 x 11000 in an area of 900 x 700 gives 868 / 8500 =
    // 0.102 and 668 / 11000 = 0.0607, so 0.0607, shown as 63 %.
    const double sx = (w - 2.0 * kMargin) / p->width, sy = (h - 2.0 * kMargin) / p->height;
    // An area smaller than the two margins would give a negative scale; the floor keeps it
    // positive.
    return std::max(0.01, std::min(sx, sy));
  }

  void Update() {
    const int n = PageCount();
    std::string page = n == 0 ? Tr("No pages") : Tr("Page {} of {}");
    // Each pass fills the first "{}" still left, so the page number must come before the total in
    // a translation too: page_ 1 of 3 reads "Page 2 of 3".
    for (const int number : {page_ + 1, n}) {
      if (const auto at = page.find("{}"); n > 0 && at != std::string::npos) {
        page.replace(at, 2, std::to_string(number));
      }
    }
    gtk_label_set_text(GTK_LABEL(page_label_), page.c_str());
    gtk_widget_set_sensitive(prev_, page_ > 0);
    gtk_widget_set_sensitive(next_, page_ + 1 < n);
    const engine::Page* p = Current();
    if (zoom_ > 0 && p != nullptr) {
      const double s = ScaleFor(0, 0);
      // The fixed size makes the scroller offer bars when the window is smaller: 8500 wide at zoom
      // 1 asks for 816 + 32 = 848 pixels.
      gtk_widget_set_size_request(area_, static_cast<int>(std::lround(p->width * s)) + 2 * kMargin,
                                  static_cast<int>(std::lround(p->height * s)) + 2 * kMargin);
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    } else {
      // Without a size of its own and without bars, the area takes the room the window gives it,
      // and Draw() fits the page to that.
      gtk_widget_set_size_request(area_, -1, -1);
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_NEVER, GTK_POLICY_NEVER);
    }
    gtk_widget_queue_draw(area_);
    ShowZoom();
  }

  void ShowZoom() {
    // A chosen zoom is known before it is drawn; a fitted one only after Draw() has seen the area,
    // so the label is empty until then.
    const double s = shown_scale_ > 0 || zoom_ > 0 ? (zoom_ > 0 ? ScaleFor(0, 0) : shown_scale_) : 0;
    const std::string z = s > 0 ? std::to_string(std::lround(s * 1000.0 / kScreenDpi * 100.0)) + " %" : "";
    gtk_label_set_text(GTK_LABEL(zoom_label_), z.c_str());
  }

  void Draw(GtkWidget* w, cairo_t* cr) {
    const int aw = gtk_widget_get_allocated_width(w), ah = gtk_widget_get_allocated_height(w);
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    cairo_paint(cr);
    const engine::Page* p = Current();
    if (p == nullptr) return;
    const double s = ScaleFor(aw, ah);
    const int pw = static_cast<int>(std::lround(p->width * s)), ph = static_cast<int>(std::lround(p->height * s));
    // Centred across while there is room: a page 516 wide in 900 starts at 192. A page wider than
    // the area starts at the margin.
    const int x = std::max(kMargin, (aw - pw) / 2), y = kMargin;
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);  // a thin frame and a shadow
    cairo_rectangle(cr, x - 1, y - 1, pw + 2, ph + 2);
    cairo_rectangle(cr, x + 3, y + ph + 1, pw, 3);
    cairo_rectangle(cr, x + pw + 1, y + 3, 3, ph);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, x, y, pw, ph);
    cairo_fill(cr);
    if (cairo_surface_t* image = PageImage(pw, ph, s)) {
      cairo_set_source_surface(cr, image, x, y);
      cairo_paint(cr);
    }
    // The label is set only on a change of scale, so a plain repaint does not touch the widgets.
    if (std::abs(s - shown_scale_) > 1e-9) {
      shown_scale_ = s;
      ShowZoom();
    }
  }

  // The current page drawn at w x h pixels, kept while page and size stay.
  cairo_surface_t* PageImage(int w, int h, double s) {
    cairo_surface_t* kept = image_.get();
    // The scale is not compared, since page and pixel size settle the image; repaints and
    // scrolling reuse it.
    if (kept != nullptr && image_page_ == page_ && cairo_image_surface_get_width(kept) == w &&
        cairo_image_surface_get_height(kept) == h) {
      return kept;
    }
    image_.reset();
    const engine::Page* p = Current();
    if (p == nullptr || w <= 0 || h <= 0) return nullptr;
    Surface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), &cairo_surface_destroy);
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(image.get());
    // Taken again from the rounded pixel size, so the drawing does not run over the image: 516 /
    // 8500 is a little less than the 0.0607 that led to 516.
    const double scale = std::min(static_cast<double>(w) / p->width, static_cast<double>(h) / p->height);
    if (!Host().render_page(*p, scale > 0 ? scale : s, w, h, cairo_image_surface_get_stride(image.get()),
                            cairo_image_surface_get_data(image.get()))) {
      return nullptr;
    }
    // The host wrote the pixels directly, so cairo has to be told before it uses the surface as a
    // source.
    cairo_surface_mark_dirty(image.get());
    // Kept only after a drawing that succeeded; after a failure image_ stays null, Draw() shows
    // the blank sheet and the next repaint tries again.
    image_ = std::move(image);
    image_page_ = page_;
    return image_.get();
  }

  using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
  Surface image_{nullptr, &cairo_surface_destroy};
  // -1 matches no page.
  int image_page_ = -1;
  const PreviewContent& content_;
  const std::vector<engine::Page>* pages_ = nullptr;
  int page_ = 0;
  double zoom_ = 0;         // 0: fit the page; else the zoom, 1 = its size
  double shown_scale_ = 0;  // pixels per thousandth of an inch last drawn
  bool answer_ = false;
  GMainLoop* loop_ = nullptr;
  GtkWidget* window_ = nullptr;  // owned by the toolkit until Run() ends
  GtkWidget* scroller_ = nullptr;
  GtkWidget* area_ = nullptr;
  GtkWidget* page_label_ = nullptr;
  GtkWidget* zoom_label_ = nullptr;
  GtkWidget* prev_ = nullptr;
  GtkWidget* next_ = nullptr;
};

}  // namespace

bool ShowPreview(const PreviewContent& content) {
  // Held until the window closes, so other threads that want the toolkit wait that long.
  std::lock_guard lock(ToolkitMutex());
  Preview preview(content);
  return preview.Run();
}

}  // namespace qelba::window::desktop
