#include "platform/host/utility.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/encoding.h"

namespace qelba::host {

std::string FNSQLFMT(std::string_view text) {
  // Field values compare without their trailing spaces (as keyed reads do),
  // so the literal leaves them out: "1001 " selects the rows of "1001".
  text = TrimRight(text);
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

std::string FNSQLFMT(double number) {
  // Written from the double itself: any finite number has its digits, and
  // none is converted to an integer type it may not fit.
  double whole = std::isfinite(number) ? std::trunc(number) : 0.0;
  if (whole == 0) whole = 0;  // no "-0"
  return fmt::format("'{:.0f}'", whole);
}

namespace {

// The first column of the first row, in the host's code page; empty
// optional when there is no row (or no database).
// A read that fails (a damaged page, say) raises ReadFailure naming the
// table: taken for "no value", it would change the statement unseen.
std::optional<std::string> QueryOne(std::string_view table, std::string_view sql, std::vector<std::string> params) {
  dict::Database* db = dict::CurrentThread().database();
  if (db == nullptr) return std::nullopt;
  for (std::string& p : params) p = Cp1252ToUtf8(TrimRight(p));
  std::optional<std::string> v;
  if (Status st = db->QueryValue(sql, params, &v); !st.ok()) {
    throw ReadFailure(fmt::format("{}: {} ({})", table, st.message(), fmt::join(params, ", ")));
  }
  if (!v) return std::nullopt;
  return Utf8ToCp1252(*v);
}
}  // namespace

std::string LEERVSV(std::string_view key, std::uint8_t, std::string_view, std::string_view,
                    std::string_view default_value, std::optional<std::string_view>,
                    std::optional<std::string_view>) {
  return QueryOne("VSV", "SELECT VALOR FROM VSV WHERE rtrim(CLAVE, ' ') = ?1 ORDER BY rowid LIMIT 1", {std::string(key)})
      .value_or(std::string(default_value));
}

std::string VARCPTGEN(std::string_view code, std::string_view, std::string_view, std::string_view variable,
                      std::uint8_t) {
  return QueryOne(
             "VCG", "SELECT VALOR FROM VCG WHERE rtrim(CODIGO, ' ') = ?1 AND rtrim(VARIABLE, ' ') = ?2 "
             "ORDER BY rowid LIMIT 1",
             {std::string(code), std::string(variable)})
      .value_or(std::string());
}

std::int32_t O_LASTDAY(std::int32_t day) { return DaysInMonthOf(day); }

void ApplyChoice(const OutputChoice& c, dict::Globals& g) {
  g.proceso.Set("Libranzas");
  g.destino.Set(c.destination);
  g.genprint.Set(c.file_printer);
  g.tmpfile.Set(c.stem);
  g.ncopias = static_cast<std::int16_t>(c.copies);
  g.slcfont = c.select_font ? 1 : 0;
  g.typeface.Set(c.typeface);
  g.fontsize = c.font_size;
  g.fontcolor = c.font_color;
  g.fontstyle = c.font_style;
  g.landscape = c.landscape ? 1 : 0;
}

namespace {

class Fixed final : public OutputChooser {
 public:
  explicit Fixed(std::optional<OutputChoice> c) : choice_(std::move(c)) {}
  void Choose(dict::Globals& g) override {
    if (choice_) {
      ApplyChoice(*choice_, g);
    } else {
      g.proceso.Set("");
    }
  }

 private:
  std::optional<OutputChoice> choice_;
};

class Terminal final : public OutputChooser {
 public:
  explicit Terminal(OutputChoice fallback) : fallback_(std::move(fallback)) {}
  void Choose(dict::Globals& g) override {
    if (isatty(STDIN_FILENO) != 1 || isatty(STDERR_FILENO) != 1) {
      ApplyChoice(fallback_, g);
      return;
    }
    std::fprintf(stderr,
                 "Salida del reporte:\n  1) Impresora\n  2) Disco (archivo por impresora)\n"
                 "  3) MetaFile (archivos de pagina)\n  0) Cancelar\nOpcion [1]: ");
    std::string line;
    if (!std::getline(std::cin, line)) line = "0";
    std::string_view destination;
    if (line.empty() || line == "1") {
      destination = kDestinationPrinter;
    } else if (line == "2") {
      destination = kDestinationDisk;
    } else if (line == "3") {
      destination = kDestinationPageFiles;
    } else {
      g.proceso.Set("");
      return;
    }
    OutputChoice c = fallback_;
    c.destination.assign(destination);
    ApplyChoice(c, g);
  }

 private:
  OutputChoice fallback_;
};

std::mutex& ChooserMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<OutputChooser>& ChooserSlot() {
  static std::shared_ptr<OutputChooser> chooser = TerminalChooser();
  return chooser;
}

}  // namespace

std::unique_ptr<OutputChooser> FixedChooser(std::optional<OutputChoice> choice) {
  return std::make_unique<Fixed>(std::move(choice));
}
std::unique_ptr<OutputChooser> TerminalChooser(OutputChoice fallback) {
  return std::make_unique<Terminal>(std::move(fallback));
}

void InstallChooser(std::shared_ptr<OutputChooser> chooser) {
  std::lock_guard lock(ChooserMutex());
  ChooserSlot() = chooser ? std::move(chooser) : std::shared_ptr<OutputChooser>(TerminalChooser());
}

void O_GETDEV() {
  std::shared_ptr<OutputChooser> chooser;
  {
    std::lock_guard lock(ChooserMutex());
    chooser = ChooserSlot();
  }
  chooser->Choose(dict::SharedGlobals());
}

}  // namespace qelba::host
