// What the windows of the desktop module share: the lock that keeps the
// toolkit to one thread at a time, the event pump, and the page drawing the
// program handed over.
#pragma once

#include <gtk/gtk.h>

#include <mutex>
#include <string>

#include "platform/window/desktop_module.h"

namespace qelba::window::desktop {

// Held by every call into the toolkit, modal loops included.
std::recursive_mutex& ToolkitMutex();

// Handles the events already waiting, without blocking.
void PumpEvents();

// Handles events until `done()` holds or `ms` milliseconds have passed.
template <typename Done>
void PumpUntil(Done done, int ms) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(ms) * 1000;
  while (!done() && g_get_monotonic_time() < deadline) {
    if (gtk_events_pending()) {
      gtk_main_iteration_do(FALSE);
    } else {
      g_usleep(1000);
    }
  }
  PumpEvents();
}

// The program's page drawing (into memory).
const DesktopHost& Host();
// The translation of one of the window's texts (marked N_ where written).
inline const char* Tr(const char* text) { return Host().translate != nullptr ? Host().translate(text) : text; }

// `text` as the toolkit takes it, UTF-8: a text that is not is read as code
// page 1252 (the host's), or else its stray bytes become U+FFFD, rather than
// cutting it short.
std::string ValidText(const std::string& text);

// A CSS rule set for one widget (and its inner nodes) only.
void StyleWidget(GtkWidget* widget, const std::string& css);

}  // namespace qelba::window::desktop
