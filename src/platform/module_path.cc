/*
 * Asks the dynamic linker which file holds the anchor's address and derives the candidate paths
 * from that file's folder; no candidate is checked for existence.
 */
#include "platform/module_path.h"

#include <dlfcn.h>

#include <filesystem>

namespace qelba {

std::vector<std::string> ModuleCandidates(const void* anchor, const std::string& name,
                                          const std::string& build_path) {
  std::vector<std::string> out;
  Dl_info info{};
  if (dladdr(anchor, &info) != 0 && info.dli_fname != nullptr) {
    std::error_code ec;
    // Symlinks are resolved first, so the neighbours listed are those of the real file.
    const std::filesystem::path self = std::filesystem::canonical(info.dli_fname, ec);
    if (!ec) {
      const std::filesystem::path dir = self.parent_path();
      out.push_back((dir / name).string());
#ifdef QELBA_INSTALL_LIBDIR
      out.push_back((dir / "qelba" / name).string());
      out.push_back((dir.parent_path() / QELBA_INSTALL_LIBDIR / "qelba" / name).string());
#endif
    }
  }
  if (!build_path.empty()) out.push_back(build_path);
  out.push_back(name);
  return out;
}

}  // namespace qelba
