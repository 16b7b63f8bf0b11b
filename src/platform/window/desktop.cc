#include "platform/window/desktop.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/engine/cairo_render.h"
#include "platform/window/desktop_module.h"

namespace qelba::window {
namespace {

thread_local std::string last_reason;

bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Where the module may be, in order: named by QELBA_DESKTOP_MODULE; beside
// the program or library that holds this code (the command and libqelba.so
// are installed with it); where the build put it; the loader's search path.
std::vector<std::string> Candidates() {
  std::vector<std::string> out;
  if (Set("QELBA_DESKTOP_MODULE")) {
    out.emplace_back(std::getenv("QELBA_DESKTOP_MODULE"));
    return out;
  }
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&DesktopServices), &info) != 0 && info.dli_fname != nullptr) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::canonical(info.dli_fname, ec);
    if (!ec) out.push_back((self.parent_path() / kDesktopModuleName).string());
  }
#ifdef QELBA_DESKTOP_BUILD_PATH
  out.emplace_back(QELBA_DESKTOP_BUILD_PATH);
#endif
  out.emplace_back(kDesktopModuleName);
  return out;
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
  host.draw_page = &engine::DrawPage;
  DesktopOpened opened;
  loaded.open(host, opened);
  if (!opened.services) {
    last_reason = opened.reason.empty() ? "the desktop windows cannot be opened" : opened.reason;
  }
  return opened.services;
}

std::string DesktopUnavailableReason() { return last_reason; }

}  // namespace qelba::window
