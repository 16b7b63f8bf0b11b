// The desktop window services: GTK windows kept in a module of their own
// (libqelba-desktop.so) that is loaded only when a caller asks for them, so
// a program that shows no window never loads the toolkit.
#pragma once

#include <memory>
#include <string>

#include "platform/window/window.h"

namespace qelba::window {

// DesktopServices() (declared with the window services) loads the module on
// its first call and opens the display. It answers null when there is no
// display (DISPLAY and WAYLAND_DISPLAY unset, or the display does not open)
// or the module cannot be loaded; DesktopUnavailableReason() then says why.
// Calls from several threads take turns; a modal window holds the others
// back until it closes.

// Why the last call of DesktopServices() on this thread answered null
// ("" after a call that succeeded).
std::string DesktopUnavailableReason();

}  // namespace qelba::window
