// Where a module of ours (a shared library loaded when first needed, such as
// the desktop windows or the PDF reader) may be found.
#pragma once

#include <string>
#include <vector>

namespace qelba {

// The paths to try, in order: beside the program or library that holds
// `anchor` (the address of one of its functions), or where the installation
// puts the module relative to it (the library in LIBDIR, the command in
// BINDIR, the module in LIBDIR/qelba); `build_path`, where the build put it
// (empty: none); the bare name, for the loader's path.
std::vector<std::string> ModuleCandidates(const void* anchor, const std::string& name,
                                          const std::string& build_path);

}  // namespace qelba
