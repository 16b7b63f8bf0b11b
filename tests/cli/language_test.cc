// The command speaks the clerk's language: one message of each kind of
// error, the help and the summary line, in Spanish and in English, chosen by
// the environment of the command as it is started. The locales need not be
// installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "cli/cli.h"
#include "support/test_support.h"

namespace qelba {
namespace {

class Language : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("demo.db");
    std::ostringstream out, err;
    ASSERT_EQ(cli::Run({"init-db", "--demo", db_}, out, err), cli::kExitOk);
    bad_ = dir_.File("bad.db");
    std::ostringstream o2, e2;
    ASSERT_EQ(cli::Run({"init-db", "--demo", bad_}, o2, e2), cli::kExitOk);
    int status = 0;
    testing::Shell("sqlite3 " + bad_ + " \"UPDATE MSP SET CLASE_PRE = 'ZZZ' WHERE N_PRESTAMO = 'P-2026-001'\"",
                   &status);
    ASSERT_EQ(status, 0);
  }
  // The command's standard output and error, run with `env`.
  std::string Qelba(const std::string& env, const std::string& args, int* status) {
    return testing::Shell("env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG " + env + " " + QELBA_BINARY_DIR +
                              "/bin/qelba " + args + " 2>&1 < /dev/null",
                          status);
  }
  testing::TempDir dir_;
  std::string db_, bad_;
};

TEST_F(Language, EachKindOfMessageInSpanishAndInEnglish) {
  const std::string loan = " --employee 1001 --loan ";
  struct Case {
    std::string args;
    int status;
    const char* spanish;
    const char* english;
  } cases[] = {
      // Usage.
      {"statement --db " + db_ + " --bogus", 1, "opción desconocida --bogus (vea qelba statement --help)",
       "unknown option --bogus (see qelba statement --help)"},
      {"loans --db " + db_ + " --json --csv", 1, "--json y --csv no se pueden dar juntos",
       "--json and --csv cannot be given together"},
      {"statement --db " + db_ + loan + "P-2026-001 --export s.txt", 1,
       "el nombre del archivo debe terminar en .json, .csv o .xlsx",
       "the file name must end in .json, .csv or .xlsx"},
      // No such loan, with what to do next.
      {"statement --db " + db_ + loan + "p-2026-001", 3,
       "el número de préstamo distingue mayúsculas y minúsculas: ¿quiso decir --loan P-2026-001?",
       "loan numbers count letter case: did you mean --loan P-2026-001?"},
      // A run that ends cancelled: the record that is missing and where.
      {"statement --db " + bad_ + loan + "P-2026-001 --destination Impresora", 2,
       "la clase de préstamo ZZZ no está en la tabla de clases de préstamo (CMP)",
       "the loan class ZZZ is missing from the loan classes table (CMP)"},
      {"statement --db " + bad_ + loan + "P-2026-001 --destination Impresora", 2, "Clase de Prestamo no encontrado",
       "Loan class not found"},
      {"explain --db " + bad_ + loan + "P-2026-001", 2, "qelba explain: Clase de Prestamo no encontrado",
       "qelba explain: Loan class not found"},
      {"statement --db " + db_ + loan + "P-2026-001 --cancel-output", 2,
       "no se eligió una salida, así que no se imprimió nada", "no output was chosen, so nothing was printed"},
      // The run's own texts and the preview, in the clerk's language too.
      {"statement --db " + db_ + loan + "P-2026-001 --destination Disco --stem " + dir_.File("s.prn") +
           " --preview none --print yes",
       4, "error: No se pudo imprimir: ", "error: Could not print: "},
      {"statement --db " + db_ + loan + "P-2026-001 --destination Disco --stem " + dir_.File("s.prn") +
           " --preview none --print yes",
       4, "Disco escribe el archivo por una impresora", "Disco writes the file through a printer"},
      {"statement --db " + db_ + loan + "P-2026-001 --destination Impresora --preview terminal", 0,
       "al imprimir: impresora (ninguna) (1 copia)\n¿Imprimir? (s/n)", "when printed: printer (none) (1 copy)"},
      {"explain --db " + db_ + loan + "P-2026-001", 0, "pasada de proyección 1: cuota 1 de 48",
       "projection pass 1: instalment 1 of 48"},
      // The platform's texts.
      {"loans --db " + dir_.File("none.db"), 1, "no existe el archivo", "no such file"},
      // The summary line and the help.
      {"statement --db " + db_ + loan + "P-2026-001 --destination Impresora", 0,
       "estado de cuenta del préstamo P-2026-001 del empleado 1001 hecho: 2 páginas",
       "statement of loan P-2026-001 of employee 1001 produced: 2 pages"},
      {"loans --help", 0, "solo los préstamos de esta clase de préstamo", "only the loans of this loan class"},
      {"--help", 0, "Código de salida:\n  0  estado de cuenta hecho", "Exit status:\n  0  statement produced"},
  };
  for (const Case& c : cases) {
    for (const char* env : {"LANG=es_CO.UTF-8", "LANG=en_US.UTF-8", "LANG=C", "LANG=C LANGUAGE=es",
                            "LANG=en_US.UTF-8 LC_MESSAGES=es_ES.UTF-8", "LANGUAGE=es:en LANG=fr_FR.UTF-8"}) {
      const bool spanish = std::string(env).find("es") != std::string::npos &&
                           std::string(env) != "LANG=C LANGUAGE=es";
      int status = -1;
      const std::string said = Qelba(env, c.args, &status);
      EXPECT_EQ(status, c.status) << env << " qelba " << c.args << "\n" << said;
      EXPECT_NE(said.find(spanish ? c.spanish : c.english), std::string::npos)
          << env << " qelba " << c.args << "\n" << said;
      EXPECT_EQ(said.find("(response"), std::string::npos) << said;
    }
  }
}

// Every help and one error of every command, in Spanish and in English: a
// text that reads the same in both has not been translated, whether or not
// it was marked for the catalogues. Names (options, values, commands,
// files) are the same in both and are left out of the comparison.
TEST_F(Language, EveryHelpAndErrorIsTranslated) {
  const std::string folder = dir_.File("");
  const std::string cases[] = {
      "--help", "init-db --help", "statement --help", "loans --help", "batch --help", "explain --help",
      "verify --help", "reconcile --help", "", "frobnicate",
      "init-db " + db_, "statement --db " + db_ + " --employee 1001 --bogus", "loans --db " + folder,
      "batch --db " + db_, "explain --db " + db_ + " --employee 1001", "verify --db " + db_,
      "reconcile --db " + db_ + " --payroll-type QUI --json --csv",
      "statement --db " + db_ + " --employee 1001 --loan P-2026-001 --destination Metafle",
  };
  // The words of a line that a translation changes: without its option
  // names, value names, command and file names.
  auto words = [](const std::string& line) {
    std::string kept, word;
    std::istringstream in(line);
    while (in >> word) {
      const bool name = word.starts_with("-") || word.starts_with("qelba") || word.starts_with("\"") ||
                        word.find_first_of("/._=<>[]|(){}") != std::string::npos ||
                        word.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
      if (!name) kept += (kept.empty() ? "" : " ") + word;
    }
    return kept;
  };
  for (const std::string& args : cases) {
    int status = -1;
    const std::string english = Qelba("LANG=en_US.UTF-8", args, &status);
    const std::string spanish = Qelba("LANG=es_CO.UTF-8", args, &status);
    std::istringstream lines(english);
    std::string line;
    int compared = 0;
    while (std::getline(lines, line)) {
      const std::string w = words(line);
      if (std::count(w.begin(), w.end(), ' ') < 1) continue;  // one word or none: a name
      ++compared;
      EXPECT_EQ(spanish.find(line), std::string::npos) << "qelba " << args << ": untranslated: " << line;
    }
    EXPECT_GT(compared, 0) << "qelba " << args << "\n" << english;
  }
}

}  // namespace
}  // namespace qelba
