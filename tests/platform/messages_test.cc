// The catalogue follows the environment as gettext does, whether or not
// the machine has that locale installed.
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>

namespace qelba {
namespace {

// Keeps one test's language settings apart from the next: the variables that choose the catalogue
// are saved on entry, and the messages are reloaded after each change made here.
class Environment {
 public:
  Environment() {
    for (const char* n : kNames) {
      if (const char* v = std::getenv(n)) saved_[n] = v;
    }
  }
  ~Environment() {
    Set({});
    for (const auto& [n, v] : saved_) setenv(n.c_str(), v.c_str(), 1);
    messages::Reload();
  }
  // Replaces the earlier settings instead of adding to them: a name missing from values is unset,
  // so one case leaves nothing to the next. The catalogue directory is written last and overrides
  // an entry for it in values; a test that needs another directory has to set it after this call
  // and reload by itself.
  void Set(const std::map<std::string, std::string>& values) {
    for (const char* n : kNames) unsetenv(n);
    for (const auto& [n, v] : values) setenv(n.c_str(), v.c_str(), 1);
    setenv("QELBA_LOCALEDIR", QELBA_BINARY_DIR "/share/locale", 1);
    messages::Reload();
  }

 private:
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "QELBA_LOCALEDIR"};
  std::map<std::string, std::string> saved_;
};

// The cases fix the precedence: LC_ALL over LC_MESSAGES over LANG, then LANGUAGE as a list tried
// in order, and English where no language asked for has a catalogue.
TEST(Messages, TheLanguageFollowsTheEnvironment) {
  Environment env;
  struct Case {
    std::map<std::string, std::string> vars;
    const char* language;
  } cases[] = {
      {{}, "en"},
      {{{"LANG", "C"}}, "en"},
      {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "es"}}, "en"},  // LANGUAGE does not count under C
      {{{"LANG", "es_CO.UTF-8"}}, "es"},
      {{{"LANG", "es"}}, "es"},
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "es_ES.UTF-8"}}, "es"},
      {{{"LANG", "es_ES.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}}, "en"},
      {{{"LC_ALL", "es_MX.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}}, "es"},
      {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fr:es"}}, "es"},  // no French: the next one
      {{{"LANG", "fr_FR.UTF-8"}}, "en"},
      {{{"LANG", "es_CO.UTF-8@euro"}}, "es"},
  };
  for (const Case& c : cases) {
    env.Set(c.vars);
    std::string vars;
    for (const auto& [n, v] : c.vars) vars += n + "=" + v + " ";
    EXPECT_EQ(messages::Language(), c.language) << vars;
  }
}

// Source texts are written in either language, so each catalogue leaves some as they stand:
// "Usage:" changes under Spanish, "Salida del reporte:" under English.
TEST(Messages, TextsComeFromTheChosenCatalogue) {
  Environment env;
  env.Set({{"LANG", "es_CO.UTF-8"}});
  EXPECT_STREQ(_("Usage:"), "Uso:");
  EXPECT_STREQ(_("Salida del reporte:"), "Salida del reporte:");
  EXPECT_STREQ(_("a text in no catalogue"), "a text in no catalogue");
  env.Set({{"LANG", "en_US.UTF-8"}});
  EXPECT_STREQ(_("Usage:"), "Usage:");
  EXPECT_STREQ(_("Salida del reporte:"), "Report output:");
  EXPECT_STREQ(_("Clase de Prestamo no encontrado"), "Loan class not found");
  env.Set({{"LANG", "es_CO.UTF-8"}});
  setenv("QELBA_LOCALEDIR", "/nonexistent", 1);
  messages::Reload();
  EXPECT_STREQ(_("Usage:"), "Usage:") << "without catalogues the texts stand as written";
  EXPECT_EQ(messages::Language(), "en");
}

// What the platform could not do to a file, and the system's reason.
TEST(Messages, FileErrorsAreInTheChosenLanguage) {
  Environment env;
  struct Case {
    const char* lang;
    const char* said;
  } cases[] = {
      {"es_CO.UTF-8", "out/s.wsy: no se puede crear: No existe el archivo o la carpeta"},
      {"en_US.UTF-8", "out/s.wsy: cannot create: No such file or directory"},
  };
  for (const Case& c : cases) {
    env.Set({{"LANG", c.lang}});
    // The action goes in as its English source text and comes out translated. The reason comes
    // from the error number passed in, so no real file has to fail.
    EXPECT_EQ(messages::FileErrorText("out/s.wsy", "cannot create", ENOENT), c.said);
  }
}

}  // namespace
}  // namespace qelba
