// What the program and the desktop module hand each other when the module
// is loaded. The module links only the toolkit: whatever it needs of the
// program (the drawing of a page) comes in the table below, so the module
// holds no second copy of the program's state.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>

#include "platform/engine/page.h"
#include "platform/window/window.h"

namespace qelba::window {

inline constexpr int kDesktopInterfaceVersion = 1;
inline constexpr const char* kDesktopModuleName = "libqelba-desktop.so";
inline constexpr const char* kDesktopOpenSymbol = "qelba_desktop_open";

struct DesktopHost {
  int version = kDesktopInterfaceVersion;
  // engine::DrawPage: `page` on `cr` in thousandths of an inch.
  void (*draw_page)(cairo_t* cr, const engine::Page& page, double hairline) = nullptr;
};

struct DesktopOpened {
  std::shared_ptr<WindowServices> services;  // null: `reason` says why
  std::string reason;
};

// The module's entry point, looked up by kDesktopOpenSymbol. Opens the
// display on the first call; later calls hand out the same services.
using DesktopOpenFunction = void (*)(const DesktopHost& host, DesktopOpened& opened);

}  // namespace qelba::window
