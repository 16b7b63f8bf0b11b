// The preview of a run's pages on the desktop.
#pragma once

#include "platform/window/window.h"

namespace qelba::window::desktop {

// Shows the pages in a modal window and returns when it closes: true when
// the user chose "Imprimir", false for "Cerrar" or closing the window.
bool ShowPreview(const PreviewContent& content);

}  // namespace qelba::window::desktop
