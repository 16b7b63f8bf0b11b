// The command's texts in the user's language. Catalogues are gettext .mo
// files ("qelba.mo" under LOCALEDIR/LANG/LC_MESSAGES), read by this layer
// itself, so the language follows LANGUAGE, LC_ALL, LC_MESSAGES and LANG as
// gettext does even when that locale is not installed on the machine.
//
// _("text") marks a text for the catalogues (xgettext --keyword=_) and gives
// its translation. The printed statement never goes through here: its texts
// are the layout's own.
#pragma once

#include <string>
#include <string_view>

namespace qelba::messages {

// The translation of `text` in the chosen catalogue, or `text` itself.
// The result lives as long as the process.
const char* Translate(const char* text);

// The language whose catalogue is in use ("es", "en", ...); "en" when the
// environment names none that has a catalogue.
std::string Language();

// Whether a catalogue of `language` ("es", "en") is installed.
bool HasCatalogue(const std::string& language);

// While it lives, this thread's texts come from the catalogue of `language`
// (English when there is none), whatever the environment says; the thread's
// earlier choice comes back when it ends. For a server thread that answers
// each request in its asker's language.
class ThreadLanguage {
 public:
  explicit ThreadLanguage(const std::string& language);
  ~ThreadLanguage();
  ThreadLanguage(const ThreadLanguage&) = delete;
  ThreadLanguage& operator=(const ThreadLanguage&) = delete;

 private:
  bool had_choice_;
  const void* previous_;
};

// Chooses the catalogue again from the environment (tests change it).
void Reload();

// "PATH: cannot create: No such file or directory", in the user's language:
// `what` is one of the platform's verbs, `err` an errno.
std::string FileErrorText(const std::string& path, std::string_view what, int err);

// The catalogue folder: $QELBA_LOCALEDIR, else share/locale beside the
// program's bin/ folder, else the installed one.
std::string LocaleDir();

}  // namespace qelba::messages

#define _(text) ::qelba::messages::Translate(text)
// Marks a text for the catalogues where it is translated later.
#define N_(text) text
