// The desktop window services: GTK windows kept in a module of their own
// (libqelba-desktop.so) that is loaded only when a caller asks for them, so
// a program that shows no window never loads the toolkit.
#pragma once

#include <memory>
#include <string>

#include "platform/window/window.h"

namespace qelba::window {

// The desktop services of the process, loading the module on the first
// call. Null when there is no display (DISPLAY and WAYLAND_DISPLAY unset,
// or the display does not open) or the module cannot be loaded;
// DesktopUnavailableReason() then says why. The windows must be used from
// one thread at a time; a modal window holds the others back until it closes.
std::shared_ptr<WindowServices> DesktopServices();

// Why the last call of DesktopServices() on this thread answered null
// ("" after a call that succeeded).
std::string DesktopUnavailableReason();

}  // namespace qelba::window
