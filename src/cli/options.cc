/*
 * Reads a command's arguments by a table of options and lays out the same table as help text. Each
 * option carries a callback that stores its value and may refuse it, so the parser knows nothing
 * of the command's own settings. Parsing stops at the first problem, and settings stored before it
 * stay as they are.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <ostream>
#include <sstream>

#include <fmt/format.h>

#include "platform/messages.h"

namespace qelba::cli {

bool ParseOptions(const OptionTable& table, const std::vector<std::string>& args, std::ostream& err) {
  // Starts at 1: the first element is not looked at as an option.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') {
      // A refusal by the positional callback ends the parsing without a message from here; a lone
      // "-" also counts as positional.
      if (table.positional && table.positional(arg)) continue;
      if (!table.positional) {
        err << "qelba " << table.command << ": "
            << fmt::format(fmt::runtime(_("unexpected argument {} (see qelba {} --help)")), arg, table.command)
            << "\n";
      }
      return false;
    }
    // Cuts at the first equals sign: "--match=a=b" gives the name "--match" and the value "a=b".
    // Without one, the whole argument is the name.
    const std::string name = arg.substr(0, arg.find('='));
    const auto option = std::find_if(table.options.begin(), table.options.end(),
                                     [&](const Option& o) { return o.name == name; });
    if (option == table.options.end()) {
      err << "qelba " << table.command << ": "
          << fmt::format(fmt::runtime(_("unknown option {} (see qelba {} --help)")), name, table.command) << "\n";
      return false;
    }
    std::string value;
    if (option->value_name.empty()) {
      if (name.size() != arg.size()) {
        err << "qelba " << table.command << ": " << fmt::format(fmt::runtime(_("{} takes no value")), name)
            << "\n";
        return false;
      }
    } else if (name.size() != arg.size()) {
      value = arg.substr(name.size() + 1);
    } else if (i + 1 < args.size()) {
      // Takes the next argument whatever it looks like, even one that starts with a dash.
      value = args[++i];
    } else {
      err << "qelba " << table.command << ": "
          << fmt::format(fmt::runtime(_("{} needs a value ({})")), name, option->value_name) << "\n";
      return false;
    }
    if (!option->take(value)) return false;
  }
  return true;
}

std::string OptionsUsage(const OptionTable& table) {
  constexpr std::size_t kColumn = 25;
  std::ostringstream out;
  for (const Option& o : table.options) {
    if (!o.group.empty()) out << "\n    " << o.group << ":\n";
    std::string head = "      " + o.name;
    if (!o.value_name.empty()) head += " " + o.value_name;
    std::istringstream lines(o.help);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
      if (first) {
        out << head;
        // Help starts after 29 characters. A head of 15 gets 14 spaces; one of 29 or more would
        // leave no gap, so its help moves to the next line.
        if (head.size() + 1 > kColumn + 4) {
          out << "\n" << std::string(kColumn + 4, ' ');
        } else {
          out << std::string(kColumn + 4 - head.size(), ' ');
        }
        first = false;
      } else {
        out << std::string(kColumn + 4, ' ');
      }
      out << line << "\n";
    }
    // With an empty help text the loop does not run, so the head is written here.
    if (first) out << head << "\n";
  }
  return out.str();
}

bool ParseWholeNumber(const std::string& command, const std::string& option, const std::string& text,
                      int* out, std::ostream& err) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  // The whole text must be used up: "12x" is refused, though `out` already holds 12 by then, so
  // callers must not use it after false.
  if (r.ec == std::errc() && r.ptr == text.data() + text.size() && !text.empty()) return true;
  err << "qelba " << command << ": "
      << fmt::format(fmt::runtime(_("{} takes a whole number, not \"{}\"")), option, text) << "\n";
  return false;
}

}  // namespace qelba::cli
