// The host's payroll and system utility functions that the statement calls.
// Texts are in the host's code page, like the record buffers.
#pragma once

#include <cstdio>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/calendar.h"
#include "platform/dict/dictionary.h"

namespace qelba::host {

// The SQL literal of a text: in single quotes, every "'" doubled, trailing
// spaces left out (texts compare without them), nothing else changed.
// Whatever the text holds, it stays one literal.
std::string FNSQLFMT(std::string_view text);
// A number (such as a year) as its decimal digits in quotes: 2026 -> '2026'.
// The number is taken as a whole number (any fraction dropped); one that
// is not finite is written as 0.
std::string FNSQLFMT(double number);

// The configured value of `key` (table VSV, CLAVE -> VALOR) from the calling
// thread's database; the empty text when there is none. A read that fails
// raises ReadFailure (the answer would be wrong, and callers take it as it
// comes).
std::string LEERVSV(std::string_view key, std::uint8_t kind = 0, std::string_view name = {},
                    std::string_view type = {}, std::string_view default_value = {},
                    std::optional<std::string_view> extra1 = std::nullopt,
                    std::optional<std::string_view> extra2 = std::nullopt);

// The value of `variable` for the concept `code` (table VCG); empty when
// there is none. A read that fails raises ReadFailure.
std::string VARCPTGEN(std::string_view code, std::string_view arg2, std::string_view arg3,
                      std::string_view variable, std::uint8_t flag = 0);

// The reads LEERVSV and VARCPTGEN make, to announce them ahead
// (dict::Database::Prefetch).
dict::PlannedRead LeervsvRead(std::string_view key);
dict::PlannedRead VarcptgenRead(std::string_view code, std::string_view variable);

// Day of month of the last day of the month that holds `day` (28..31).
std::int32_t O_LASTDAY(std::int32_t day);

// The output choice: fills the SYF: output settings, or leaves SYF:PROCESO
// blank when the user chose nothing.
class OutputChooser {
 public:
  virtual ~OutputChooser() = default;
  virtual void Choose(dict::Globals& globals) = 0;
};

// Destination texts of SYF:DESTINO.
inline constexpr std::string_view kDestinationPrinter = "Impresora";
inline constexpr std::string_view kDestinationDisk = "Disco";
inline constexpr std::string_view kDestinationPageFiles = "MetaFile";
// Whether SYF:DESTINO (or a chosen destination) names the page files: the
// run takes "MetaFile" in any letter case, trailing blanks left out.
bool IsPageFilesDestination(std::string_view destination);

// Settings a chooser writes when it picks a destination.
struct OutputChoice {
  std::string destination = std::string(kDestinationPrinter);  // SYF:DESTINO
  std::string file_printer;   // SYF:GENPRINT
  std::string stem;           // SYF:TMPFILE
  int copies = 1;             // SYF:NCOPIAS
  bool select_font = false;   // SYF:SLCFONT
  std::string typeface;       // SYF:TYPEFACE
  int font_size = 0, font_color = 0, font_style = 0;
  bool landscape = false;     // SYF:LANDSCAPE
};
void ApplyChoice(const OutputChoice& choice, dict::Globals& globals);

// A fixed choice given by the host (command-line options); an empty
// optional means "cancelled".
std::unique_ptr<OutputChooser> FixedChooser(std::optional<OutputChoice> choice);
// Asks on the terminal when there is one; with no terminal to ask it takes
// `fallback` (the printer by default), so a scripted run goes on.
std::unique_ptr<OutputChooser> TerminalChooser(OutputChoice fallback = {});

// The questions of the terminal chooser, on `in` and `out`: the destination
// (a reply it does not understand asks again), then for "Disco" the printer
// that writes the file and the file, for "MetaFile" the stem of the page
// files; an empty reply takes what `fallback` offers. nullopt when the user
// answers "0" or the input ends.
std::optional<OutputChoice> Ask(std::istream& in, std::FILE* out, const OutputChoice& fallback);

// The chooser in force for the process (a terminal chooser until replaced).
void InstallChooser(std::shared_ptr<OutputChooser> chooser);
void O_GETDEV();

}  // namespace qelba::host
