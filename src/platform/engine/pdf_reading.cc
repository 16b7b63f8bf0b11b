/*
 * Reads a PDF through a separately loaded module. The first ReadPdf has Load try the candidate
 * paths in order, and the outcome, success or failure, is kept for the rest of the process. Later
 * calls go straight to the module's entry point or report the stored reason.
 */
#include "platform/engine/pdf_reading.h"

#include "platform/messages.h"
#include "platform/module_path.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace qelba::engine {
namespace {

std::vector<std::string> Candidates() {
#ifdef QELBA_PDFREAD_BUILD_PATH
  const std::string build = QELBA_PDFREAD_BUILD_PATH;
#else
  const std::string build;
#endif
  return ModuleCandidates(reinterpret_cast<const void*>(&ReadPdf), kPdfReaderModuleName, build);
}

struct Loaded {
  // Null means that loading failed, and `reason` then says why.
  PdfReadFunction read = nullptr;
  std::string reason;
};

// Loaded once for the process and never unloaded: poppler keeps caches
// for the life of the process.
const Loaded& Load() {
  static std::once_flag once;
  static Loaded l;
  std::call_once(once, [] {
    std::string tried;
    for (const std::string& path : Candidates()) {
      // A bare name is left to dlopen's own search, so only a name with a slash can be checked on
      // disk first.
      const bool named = path.find('/') != std::string::npos;
      std::error_code ec;
      if (named && !std::filesystem::exists(path, ec)) {
        tried += (tried.empty() ? "" : ", ") + path;
        continue;
      }
      void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        const char* e = dlerror();
        // A file that exists but does not load ends the search, so its error is reported instead
        // of being hidden behind a later candidate.
        if (named) {
          l.reason = fmt::format(fmt::runtime(_("the PDF reader module {} does not load: {}")), path,
                                 e != nullptr ? e : _("unknown error"));
          return;
        }
        tried += (tried.empty() ? "" : ", ") + path;
        continue;
      }
      l.read = reinterpret_cast<PdfReadFunction>(dlsym(handle, kPdfReaderSymbol));
      if (l.read == nullptr) {
        l.reason = fmt::format(fmt::runtime(_("the PDF reader module {} has no entry point {}")), path,
                               kPdfReaderSymbol);
      }
      return;
    }
    l.reason = fmt::format(fmt::runtime(_("the PDF reader module {} is not installed (looked for {})")),
                           kPdfReaderModuleName, tried);
  });
  return l;
}

}  // namespace

PdfReading ReadPdf(std::string_view bytes) {
  PdfReading out;
  const Loaded& l = Load();
  if (l.read == nullptr) {
    out.problem = l.reason;
    out.no_reader = true;
    return out;
  }
  // The module fills `out` in place, so both sides must be built with the same layout of
  // PdfReading.
  l.read(kPdfReaderInterfaceVersion, bytes.data(), bytes.size(), out);
  return out;
}

}  // namespace qelba::engine
