#include "platform/engine/pdf_reading.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace qelba::engine {
namespace {

// Where the module may be, in order: beside the program or library that
// holds this code, or where the installation puts it relative to them;
// where the build put it; the loader's path.
std::vector<std::string> Candidates() {
  std::vector<std::string> out;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ReadPdf), &info) != 0 && info.dli_fname != nullptr) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::canonical(info.dli_fname, ec);
    if (!ec) {
      const std::filesystem::path dir = self.parent_path();
      out.push_back((dir / kPdfReaderModuleName).string());
#ifdef QELBA_INSTALL_LIBDIR
      out.push_back((dir / "qelba" / kPdfReaderModuleName).string());
      out.push_back((dir.parent_path() / QELBA_INSTALL_LIBDIR / "qelba" / kPdfReaderModuleName).string());
#endif
    }
  }
#ifdef QELBA_PDFREAD_BUILD_PATH
  out.emplace_back(QELBA_PDFREAD_BUILD_PATH);
#endif
  out.emplace_back(kPdfReaderModuleName);
  return out;
}

struct Loaded {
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
      const bool named = path.find('/') != std::string::npos;
      std::error_code ec;
      if (named && !std::filesystem::exists(path, ec)) {
        tried += (tried.empty() ? "" : ", ") + path;
        continue;
      }
      void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        const char* e = dlerror();
        if (named) {
          l.reason = "the PDF reader module " + path + " does not load: " + (e != nullptr ? e : "unknown error");
          return;
        }
        tried += (tried.empty() ? "" : ", ") + path;
        continue;
      }
      l.read = reinterpret_cast<PdfReadFunction>(dlsym(handle, kPdfReaderSymbol));
      if (l.read == nullptr) l.reason = "the PDF reader module " + path + " has no entry point " + kPdfReaderSymbol;
      return;
    }
    l.reason = std::string("the PDF reader module ") + kPdfReaderModuleName + " is not installed (looked for " +
               tried + ")";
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
  l.read(kPdfReaderInterfaceVersion, bytes.data(), bytes.size(), out);
  return out;
}

}  // namespace qelba::engine
