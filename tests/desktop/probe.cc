// Asks for the desktop services once and says what happened, for the tests
// of when the toolkit is loaded: whether it was in the process before and
// after, and the services or the reason there are none.
#include <clocale>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/window/desktop.h"

namespace {
bool ToolkitLoaded() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("libgtk-3") != std::string::npos) return true;
  }
  return false;
}
}  // namespace

int main() {
  std::printf("toolkit before: %s\n", ToolkitLoaded() ? "loaded" : "absent");
  auto services = qelba::window::DesktopServices();
  if (services) {
    std::printf("services: ready\n");
  } else {
    std::printf("services: none: %s\n", qelba::window::DesktopUnavailableReason().c_str());
  }
  std::printf("toolkit after: %s\n", ToolkitLoaded() ? "loaded" : "absent");
  std::printf("locale after: %s\n", std::setlocale(LC_ALL, nullptr));
  return 0;
}
