// A shared library opened the first time one of its functions is called,
// for the programs that must not pay for it at start-up (the print
// spooler's client, PostgreSQL's client, the spreadsheet writer). Their
// stand-ins, defined under the libraries' own names, call through Find.
#pragma once

#include <dlfcn.h>

#include <initializer_list>
#include <mutex>
#include <vector>

namespace qelba {

class LazyLibrary {
 public:
  // The names (string literals) are tried in order.
  LazyLibrary(std::initializer_list<const char*> names) : names_(names) {}

  // The function `name` of the library, typed as `like`; nullptr when the
  // library cannot be opened or has no such function.
  template <typename F>
  F Find(F like, const char* name) {
    (void)like;
    void* lib = Handle();
    return lib == nullptr ? nullptr : reinterpret_cast<F>(dlsym(lib, name));
  }

 private:
  void* Handle() {
    std::call_once(once_, [this] {
      for (const char* n : names_) {
        handle_ = dlopen(n, RTLD_NOW | RTLD_LOCAL);
        if (handle_ != nullptr) break;
      }
    });
    return handle_;
  }

  std::vector<const char*> names_;
  std::once_flag once_;
  void* handle_ = nullptr;
};

}  // namespace qelba
