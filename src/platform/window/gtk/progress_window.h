// The progress window on the desktop.
#pragma once

#include <memory>
#include <string>

#include "platform/window/window.h"

namespace qelba::window::desktop {

std::unique_ptr<ProgressWindow> MakeProgressWindow(const std::string& initial_title);

}  // namespace qelba::window::desktop
