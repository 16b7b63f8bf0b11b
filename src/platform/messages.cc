#include "platform/messages.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <vector>

#ifndef QELBA_INSTALL_LOCALEDIR
#define QELBA_INSTALL_LOCALEDIR "/usr/local/share/locale"
#endif

namespace qelba::messages {
namespace {

struct Catalogue {
  // The candidate that matched, such as "es" when "es_CO" has no catalogue; Language() reports it.
  std::string language;
  std::unordered_map<std::string, std::string> texts;
};

// A compiled gettext catalogue: a magic number, then the count of texts and
// the places of the table of originals and of translations, each entry a
// length and an offset. Plural forms keep their first form.
bool ParseMo(const std::string& bytes, Catalogue* out) {
  // word() checks no bounds, and the header words read below reach up to byte 20, so a shorter
  // file must be refused first.
  if (bytes.size() < 28) return false;
  auto word = [&](std::size_t at, bool swapped) -> std::uint32_t {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return swapped ? __builtin_bswap32(v) : v;
  };
  const std::uint32_t magic = word(0, false);
  bool swapped = false;
  // The magic as it reads when the file was written in the other byte order; every later word is
  // then swapped.
  if (magic == 0xde120495u) {
    swapped = true;
  } else if (magic != 0x950412deu) {
    return false;
  }
  const std::uint32_t n = word(8, swapped), originals = word(12, swapped), translations = word(16, swapped);
  auto text = [&](std::uint32_t table, std::uint32_t i, std::string* s) {
    const std::size_t entry = static_cast<std::size_t>(table) + 8u * i;
    if (entry + 8 > bytes.size()) return false;
    const std::uint32_t length = word(entry, swapped), offset = word(entry + 4, swapped);
    // Summed as size_t, so with 64-bit sizes a huge offset plus length cannot wrap round and pass
    // the check.
    if (static_cast<std::size_t>(offset) + length > bytes.size()) return false;
    *s = bytes.substr(offset, length);
    return true;
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    std::string original, translation;
    if (!text(originals, i, &original) || !text(translations, i, &translation)) return false;
    if (original.empty()) continue;  // the catalogue's header
    // A plural entry such as "file\0files" is stored under "file"; its translation is cut the same
    // way.
    original = original.substr(0, original.find('\0'));
    translation = translation.substr(0, translation.find('\0'));
    // An untranslated entry is left out, so Translate falls back to the original. Of two equal
    // originals the first stays.
    if (!translation.empty()) out->texts.emplace(std::move(original), std::move(translation));
  }
  return true;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// An unset locale counts as C, so with LC_ALL, LC_MESSAGES and LANG all empty Choose ignores
// LANGUAGE and asks only for "en".
bool IsCLocale(const std::string& locale) {
  return locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0;
}

// "es_CO.UTF-8@euro" -> {"es_CO", "es"}.
std::vector<std::string> Candidates(std::string name) {
  name = name.substr(0, name.find_first_of(".@"));
  std::vector<std::string> c;
  if (name.empty()) return c;
  c.push_back(name);
  if (const auto u = name.find('_'); u != std::string::npos) c.push_back(name.substr(0, u));
  return c;
}

// Loaded catalogues, by file, stay for the life of the process, so the
// texts handed out stay valid when the choice changes.
std::mutex& LoadMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::unique_ptr<Catalogue>>& Loaded() {
  static std::map<std::string, std::unique_ptr<Catalogue>> loaded;
  return loaded;
}
std::atomic<const Catalogue*> current{nullptr};
std::once_flag chosen;
// A thread that serves one person at a time (the web office) speaks that
// person's language, whatever the process chose.
thread_local const Catalogue* thread_choice = nullptr;
thread_local bool thread_chosen = false;

// Call with LoadMutex held, since the map has no lock of its own. A failure is kept as a null
// entry, so that file is not tried again, even by Reload. The key is the whole path, so a changed
// QELBA_LOCALEDIR leads to a fresh read.
const Catalogue* Load(const std::string& language) {
  auto& loaded = Loaded();
  const std::string path = LocaleDir() + "/" + language + "/LC_MESSAGES/qelba.mo";
  if (auto it = loaded.find(path); it != loaded.end()) return it->second.get();
  auto c = std::make_unique<Catalogue>();
  c->language = language;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const bool ok = in.good() && ParseMo(bytes.str(), c.get());
  // Taken before the move below empties `c`.
  const Catalogue* result = ok ? c.get() : nullptr;
  loaded.emplace(path, ok ? std::move(c) : nullptr);
  return result;
}

void Choose() {
  std::lock_guard lock(LoadMutex());
  std::string locale = Env("LC_ALL");
  if (locale.empty()) locale = Env("LC_MESSAGES");
  if (locale.empty()) locale = Env("LANG");
  // With LANG "es_CO.UTF-8" and LANGUAGE "fr:de" this becomes fr, de, es_CO, es, en.
  std::vector<std::string> wanted;
  // As gettext does: LANGUAGE, a list, comes first unless the locale is C.
  if (!IsCLocale(locale)) {
    std::istringstream list(Env("LANGUAGE"));
    for (std::string item; std::getline(list, item, ':');) {
      for (auto& c : Candidates(item)) wanted.push_back(c);
    }
    for (auto& c : Candidates(locale)) wanted.push_back(c);
  }
  wanted.push_back("en");
  const Catalogue* found = nullptr;
  for (const std::string& language : wanted) {
    if ((found = Load(language)) != nullptr) break;
  }
  current.store(found);
}

}  // namespace

std::string LocaleDir() {
  if (std::string dir = Env("QELBA_LOCALEDIR"); !dir.empty()) return dir;
  auto folder = [](const std::string& file) {
    const auto slash = file.rfind('/');
    return file.substr(0, slash == std::string::npos ? 0 : slash);
  };
  std::vector<std::string> places;
  // Beside the program's bin/ folder (the build tree, an installed command).
  std::string exe(4096, '\0');
  // readlink writes no terminator; the length it returns sets the string's size.
  if (const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1); n > 0) {
    exe.resize(static_cast<std::size_t>(n));
    places.push_back(folder(exe) + "/../share/locale");
  }
  // Beside the library's lib/ folder, for a host program elsewhere.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LocaleDir), &info) != 0 && info.dli_fname != nullptr) {
    const std::string lib = folder(info.dli_fname);
    places.push_back(lib + "/../share/locale");
    places.push_back(lib + "/../../share/locale");  // lib/<multiarch>/
  }
  for (const std::string& p : places) {
    // The English catalogue stands for the whole folder: a place without it is passed over even if
    // it holds other languages.
    if (access((p + "/en/LC_MESSAGES/qelba.mo").c_str(), R_OK) == 0) return p;
  }
  return QELBA_INSTALL_LOCALEDIR;
}

const char* Translate(const char* text) {
  std::call_once(chosen, Choose);
  const Catalogue* c = thread_chosen ? thread_choice : current.load();
  if (c == nullptr || text == nullptr) return text;
  const auto it = c->texts.find(text);
  return it == c->texts.end() ? text : it->second.c_str();
}

std::string Language() {
  std::call_once(chosen, Choose);
  const Catalogue* c = thread_chosen ? thread_choice : current.load();
  return c != nullptr ? c->language : "en";
}

bool HasCatalogue(const std::string& language) {
  std::lock_guard lock(LoadMutex());
  return Load(language) != nullptr;
}

ThreadLanguage::ThreadLanguage(const std::string& language)
    : had_choice_(thread_chosen), previous_(thread_choice) {
  std::call_once(chosen, Choose);
  const Catalogue* c = nullptr;
  {
    std::lock_guard lock(LoadMutex());
    c = Load(language);
    if (c == nullptr) c = Load("en");
  }
  thread_choice = c;
  thread_chosen = true;
}

ThreadLanguage::~ThreadLanguage() {
  thread_choice = static_cast<const Catalogue*>(previous_);
  thread_chosen = had_choice_;
}

void Reload() {
  // Uses up the flag, so a later first Translate does not choose a second time; a first choice
  // running in another thread is waited for.
  std::call_once(chosen, [] {});
  Choose();
}

std::string FileErrorText(const std::string& path, std::string_view what, int err) {
  // What the platform says it could not do to a file, and the system's
  // reason, for the catalogues (they reach here as values).
  [[maybe_unused]] static constexpr const char* kTexts[] = {
      N_("cannot create"), N_("cannot write"), N_("cannot replace"), N_("cannot lock"),
      N_("No such file or directory"), N_("Permission denied"), N_("Is a directory"), N_("Not a directory"),
      N_("No space left on device"), N_("File exists"), N_("Read-only file system"),
  };
  return path + ": " + Translate(std::string(what).c_str()) + ": " + Translate(std::strerror(err));
}

}  // namespace qelba::messages
