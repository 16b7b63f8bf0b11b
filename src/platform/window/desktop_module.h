// What the program and the desktop module hand each other when the module
// is loaded. The module links only the toolkit: whatever it needs of the
// program (the drawing of a page) comes in the table below, so the module
// holds no second copy of the program's state. Only plain memory crosses:
// the program may draw with a cairo of its own (linked in statically) that
// is not the one the toolkit uses, so no cairo object goes from one to the
// other.
#pragma once

#include <memory>
#include <string>

#include "platform/engine/page.h"
#include "platform/window/window.h"

namespace qelba::window {

inline constexpr int kDesktopInterfaceVersion = 3;
inline constexpr const char* kDesktopModuleName = "libqelba-desktop.so";
inline constexpr const char* kDesktopOpenSymbol = "qelba_desktop_open";

struct DesktopHost {
  int version = kDesktopInterfaceVersion;
  // Draws `page` on white into `pixels`, an image of `width` x `height`
  // pixels in cairo's ARGB32 layout with `stride` bytes a row, at `scale`
  // pixels per thousandth of an inch, its origin at the paper's top-left.
  // False when the page could not be drawn.
  bool (*render_page)(const engine::Page& page, double scale, int width, int height, int stride,
                      unsigned char* pixels) = nullptr;
  // The window's own texts (buttons, labels, status line) in the user's
  // language, from the program's catalogues.
  const char* (*translate)(const char* text) = nullptr;
};

struct DesktopOpened {
  std::shared_ptr<WindowServices> services;  // null: `reason` says why
  std::string reason;
};

// The module's entry point, looked up by kDesktopOpenSymbol. Opens the
// display on the first call; later calls hand out the same services.
using DesktopOpenFunction = void (*)(const DesktopHost& host, DesktopOpened& opened);

}  // namespace qelba::window
