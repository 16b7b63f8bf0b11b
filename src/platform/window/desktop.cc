// The desktop services are a separate module, loaded only when a window is
// to be shown. Until one is built, there is no desktop: callers fall back to
// the terminal.
#include "platform/window/window.h"

namespace qelba::window {

std::shared_ptr<WindowServices> DesktopServices() { return nullptr; }

}  // namespace qelba::window
