#include "platform/window/desktop.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/engine/cairo_render.h"
#include "platform/window/desktop_module.h"
#include "platform/module_path.h"
#include "platform/messages.h"

namespace qelba::window {
namespace {

thread_local std::string last_reason;

bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Where the module may be, in order: named by QELBA_DESKTOP_MODULE; beside
// the program or library that holds this code, or where the installation
// puts it relative to them; where the build put it; the loader's path.
std::vector<std::string> Candidates() {
  if (Set("QELBA_DESKTOP_MODULE")) return {std::getenv("QELBA_DESKTOP_MODULE")};
#ifdef QELBA_DESKTOP_BUILD_PATH
  const std::string build = QELBA_DESKTOP_BUILD_PATH;
#else
  const std::string build;
#endif
  return ModuleCandidates(reinterpret_cast<const void*>(&DesktopServices), kDesktopModuleName, build);
}

// The page as the PDF draws it, into the module's memory.
bool RenderPage(const engine::Page& page, double scale, int width, int height, int stride, unsigned char* pixels) {
  if (width <= 0 || height <= 0 || pixels == nullptr) return false;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, stride);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_scale(cr, scale, scale);
  engine::DrawPage(cr, page, 1.0 / scale);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return ok;
}

struct Loaded {
  DesktopOpenFunction open = nullptr;
  std::string reason;
};

// Loads the module once for the process. It is never unloaded: the toolkit
// cannot be taken out of a process once it has opened a display.
Loaded Load() {
  Loaded l;
  std::string tried;
  for (const std::string& path : Candidates()) {
    const bool named = path.find('/') != std::string::npos;
    if (named && !std::filesystem::exists(path)) {
      tried += (tried.empty() ? "" : ", ") + path;
      continue;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* e = dlerror();
      if (named) {
        l.reason = "the desktop module " + path + " does not load: " + (e != nullptr ? e : "unknown error");
        return l;
      }
      tried += (tried.empty() ? "" : ", ") + path;
      continue;
    }
    l.open = reinterpret_cast<DesktopOpenFunction>(dlsym(handle, kDesktopOpenSymbol));
    if (l.open == nullptr) l.reason = "the desktop module " + path + " has no entry point " + kDesktopOpenSymbol;
    return l;
  }
  l.reason = std::string("the desktop module ") + kDesktopModuleName + " is not installed (looked for " + tried + ")";
  return l;
}

}  // namespace

std::shared_ptr<WindowServices> DesktopServices() {
  last_reason.clear();
  if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
    last_reason = "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
    return nullptr;
  }
  static std::mutex mutex;
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = Load(); });
  if (loaded.open == nullptr) {
    last_reason = loaded.reason;
    return nullptr;
  }
  std::lock_guard lock(mutex);
  DesktopHost host;
  host.render_page = &RenderPage;
  host.translate = &messages::Translate;
  DesktopOpened opened;
  loaded.open(host, opened);
  if (!opened.services) {
    last_reason = opened.reason.empty() ? "the desktop windows cannot be opened" : opened.reason;
  }
  return opened.services;
}

std::string DesktopUnavailableReason() { return last_reason; }

}  // namespace qelba::window
