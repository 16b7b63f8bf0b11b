/*
 * Quotes values as SQL literals, answers configuration lookups from the calling thread's database,
 * and settles where a report goes. The lookups share their SQL constants with the functions that
 * describe the same reads for prefetching. For output, O_GETDEV takes the process-wide chooser
 * from a mutex-guarded slot and lets it fill the shared globals. Both choosers defined here pass a
 * choice on through ApplyChoice and mark a cancellation by blanking proceso.
 */
#include "platform/host/utility.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/encoding.h"
#include "platform/engine/printer.h"
#include "platform/messages.h"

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
    // The doubled quote keeps the literal open: O'Neil comes out as 'O''Neil'.
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

std::string FNSQLFMT(double number) {
  // Written from the double itself: any finite number has its digits, and
  // none is converted to an integer type it may not fit.
  double whole = std::isfinite(number) ? std::trunc(number) : 0.0;
  // trunc(-0.4) is -0.0, which compares equal to 0 but would print with its sign; assigning a
  // plain 0 drops it.
  if (whole == 0) whole = 0;  // no "-0"
  // The fraction has to be gone by now, because .0f rounds: 2026.9 formatted directly would give
  // '2027'.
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
  // The SQL compares against rtrim(column, ' '), so a parameter that kept its padding would match
  // no row. The conversion is done in place, so the failure message below shows the parameters as
  // they were bound.
  for (std::string& p : params) p = Cp1252ToUtf8(TrimRight(p));
  std::optional<std::string> v;
  if (Status st = db->QueryValue(sql, params, &v); !st.ok()) {
    throw ReadFailure(fmt::format("{}: {} ({})", table, st.message(), fmt::join(params, ", ")));
  }
  if (!v) return std::nullopt;
  return Utf8ToCp1252(*v);
}


// Trimming the column lets padded keys match. When several rows share a key, the one with the
// lowest rowid wins, which keeps the answer stable.
constexpr std::string_view kLeervsvSql = "SELECT VALOR FROM VSV WHERE rtrim(CLAVE, ' ') = ?1 ORDER BY rowid LIMIT 1";
constexpr std::string_view kVarcptgenSql =
    "SELECT VALOR FROM VCG WHERE rtrim(CODIGO, ' ') = ?1 AND rtrim(VARIABLE, ' ') = ?2 ORDER BY rowid LIMIT 1";

}  // namespace

// The default stands in only when QueryOne yields nothing; a failed read still throws past it. The
// unnamed parameters have no effect on the result.
std::string LEERVSV(std::string_view key, std::uint8_t, std::string_view, std::string_view,
                    std::string_view default_value, std::optional<std::string_view>,
                    std::optional<std::string_view>) {
  return QueryOne("VSV", kLeervsvSql, {std::string(key)}).value_or(std::string(default_value));
}

std::string VARCPTGEN(std::string_view code, std::string_view, std::string_view, std::string_view variable,
                      std::uint8_t) {
  return QueryOne("VCG", kVarcptgenSql, {std::string(code), std::string(variable)}).value_or(std::string());
}

// Must keep the same SQL, parameter order and conversion as QueryOne uses, so that the read
// announced is the one LEERVSV makes later.
dict::PlannedRead LeervsvRead(std::string_view key) {
  return dict::PlannedRead::Query(kLeervsvSql, {Cp1252ToUtf8(TrimRight(key))});
}

dict::PlannedRead VarcptgenRead(std::string_view code, std::string_view variable) {
  return dict::PlannedRead::Query(kVarcptgenSql, {Cp1252ToUtf8(TrimRight(code)), Cp1252ToUtf8(TrimRight(variable))});
}

std::int32_t O_LASTDAY(std::int32_t day) { return DaysInMonthOf(day); }

// Copies the whole choice, including settings its destination does not use, so nothing lingers
// from an earlier choice. A non-blank proceso is what tells a choice from a cancellation. The copy
// count must fit in 16 bits.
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
      // Only proceso is cleared; the other settings keep their earlier values, so they mean
      // nothing until proceso has been checked.
      g.proceso.Set("");
    }
  }

 private:
  std::optional<OutputChoice> choice_;
};

// The device choice on a terminal. A reply it does not understand asks
// again; only "0" or the end of input cancels.
class Terminal final : public OutputChooser {
 public:
  explicit Terminal(OutputChoice fallback) : fallback_(std::move(fallback)) {}
  void Choose(dict::Globals& g) override {
    // Questions go to stderr and replies come from stdin, so both must be terminals; standard
    // output may be redirected without losing the dialogue.
    if (isatty(STDIN_FILENO) != 1 || isatty(STDERR_FILENO) != 1) {
      ApplyChoice(fallback_, g);
      return;
    }
    if (std::optional<OutputChoice> c = Ask(std::cin, stderr, fallback_)) {
      ApplyChoice(*c, g);
    } else {
      g.proceso.Set("");
    }
  }

 private:
  OutputChoice fallback_;
};

std::string Trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  // The second search cannot fail, since b already found a character to keep. For " 2\r" both
  // positions are 1, giving length 1 and "2".
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// One reply; nullopt at the end of input.
std::optional<std::string> Reply(std::istream& in, std::FILE* out, const std::string& prompt) {
  std::fputs(prompt.c_str(), out);
  std::fflush(out);
  std::string line;
  // A last line without a newline still counts as a reply; getline fails only when nothing could
  // be read. The newline written then ends the prompt's line.
  if (!std::getline(in, line)) {
    std::fputc('\n', out);
    return std::nullopt;
  }
  return Trimmed(line);
}

// A text of at most `limit` characters; an empty reply takes `offered` when
// there is one. nullopt at the end of input or on "0".
std::optional<std::string> AskText(std::istream& in, std::FILE* out, const std::string& what,
                                   const std::string& offered, std::size_t limit) {
  for (;;) {
    // The format is translated at run time, hence fmt::runtime. A translation must not use more
    // placeholders than there are arguments, or fmt throws.
    const std::string prompt = offered.empty() ? fmt::format(fmt::runtime(_("{} (0 cancela): ")), what)
                                               : fmt::format(fmt::runtime(_("{} (0 cancela) [{}]: ")), what, offered);
    const std::optional<std::string> r = Reply(in, out, prompt);
    if (!r || *r == "0") return std::nullopt;
    const std::string v = r->empty() ? offered : *r;
    if (v.empty()) {
      std::fprintf(out, "%s\n", _("Escriba un valor."));
    } else if (v.size() > limit) {
      std::fprintf(out, "%s\n", fmt::format(fmt::runtime(_("A lo sumo {} caracteres.")), limit).c_str());
    } else {
      return v;
    }
  }
}

}  // namespace

std::optional<OutputChoice> Ask(std::istream& in, std::FILE* out, const OutputChoice& fallback) {
  // Starting from the fallback carries over what is never asked here, such as copies, font and
  // landscape.
  OutputChoice c = fallback;
  for (;;) {
    const std::optional<std::string> r =
        Reply(in, out,
              fmt::format("{}\n  1) {}\n  2) {}\n  3) {}\n  0) {}\n{} ", _("Salida del reporte:"), _("Impresora"),
                          _("Disco (archivo por impresora)"), _("MetaFile (archivos de pagina)"), _("Cancelar"),
                          _("Opcion [1]:")));
    if (!r || *r == "0") return std::nullopt;
    // An empty reply means the printer, as the prompt's [1] says, even when the fallback names
    // another destination.
    if (r->empty() || *r == "1") {
      c.destination.assign(kDestinationPrinter);
      return c;
    }
    if (*r == "2") {
      c.destination.assign(kDestinationDisk);
      std::string offered = fallback.file_printer;
      if (offered.empty()) offered = engine::SelectedPrinterName();
      const auto printer = AskText(in, out, _("Impresora que escribe el archivo"), offered, 30);
      if (!printer) return std::nullopt;
      const auto file = AskText(in, out, _("Archivo"), fallback.stem, 60);
      if (!file) return std::nullopt;
      c.file_printer = *printer;
      c.stem = *file;
      return c;
    }
    if (*r == "3") {
      c.destination.assign(kDestinationPageFiles);
      const auto stem = AskText(in, out, _("Raiz de los archivos de pagina"), fallback.stem, 60);
      if (!stem) return std::nullopt;
      c.stem = *stem;
      return c;
    }
    std::fprintf(out, "%s\n", fmt::format(fmt::runtime(_("Opcion no valida: {}")), *r).c_str());
  }
}

namespace {

std::mutex& ChooserMutex() {
  static std::mutex m;
  return m;
}
// The reference is to be used only while ChooserMutex is held, as both callers do.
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

bool IsPageFilesDestination(std::string_view destination) {
  return Upper(TrimRight(destination)) == Upper(kDestinationPageFiles);
}

void InstallChooser(std::shared_ptr<OutputChooser> chooser) {
  std::lock_guard lock(ChooserMutex());
  // A null chooser puts the terminal one back, so the slot is never empty and O_GETDEV can call
  // through it unchecked.
  ChooserSlot() = chooser ? std::move(chooser) : std::shared_ptr<OutputChooser>(TerminalChooser());
}

void O_GETDEV() {
  std::shared_ptr<OutputChooser> chooser;
  {
    std::lock_guard lock(ChooserMutex());
    // The copy keeps the chooser alive if another thread replaces it meanwhile. Choose runs after
    // the lock is released, because it may wait on a person and would otherwise block
    // InstallChooser.
    chooser = ChooserSlot();
  }
  chooser->Choose(dict::SharedGlobals());
}

}  // namespace qelba::host
