/*
 * Parses a command's arguments against a table of options, each carrying a setter that stores or
 * refuses its value, and prints the help from the same table. The parser walks the arguments once,
 * calls the setters in the order typed and stops at the first problem; an unknown name is compared
 * with the table's names to suggest a near one. Checks that need the whole command line, such as a
 * required option, are separate calls for the command to make once parsing has succeeded.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <ostream>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "cli/as_of.h"
#include "cli/cli.h"
#include "platform/messages.h"

namespace qelba::cli {

// Starts at the second argument. Setters take effect at once, so after a false return the targets
// may hold the values of options that came before the failing one.
bool ParseOptions(const OptionTable& table, const std::vector<std::string>& args, std::ostream& err) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') {
      // A lone "-" and an empty text also count as positional. When the command's own handler
      // refuses an argument, nothing is printed here, so the message is left to the handler.
      if (table.positional && table.positional(arg)) continue;
      if (!table.positional) {
        err << "qelba " << table.command << ": "
            << fmt::format(fmt::runtime(_("unexpected argument {} (see qelba {} --help)")), arg, table.command)
            << "\n";
      }
      return false;
    }
    // Without "=", find gives npos and the name is the whole argument; the size comparisons below
    // use this to tell whether a value was attached.
    const std::string name = arg.substr(0, arg.find('='));
    const auto option = std::find_if(table.options.begin(), table.options.end(),
                                     [&](const Option& o) { return o.name == name; });
    if (option == table.options.end()) {
      std::vector<std::string> names;
      for (const Option& o : table.options) names.push_back(o.name);
      const std::string near = Nearest(name, names);
      err << "qelba " << table.command << ": "
          << (near.empty()
                  ? fmt::format(fmt::runtime(_("unknown option {} (see qelba {} --help)")), name, table.command)
                  : fmt::format(fmt::runtime(_("unknown option {}: did you mean {}? (see qelba {} --help)")), name,
                                near, table.command))
          << "\n";
      return false;
    }
    // An attached value is cut at the first "=" only, so "--db=host=x" gives "host=x", and "--db="
    // gives an empty value. A separate value may begin with a single dash, such as "-5", but not
    // with two.
    std::string value;
    if (option->value_name.empty()) {
      if (name.size() != arg.size()) {
        err << "qelba " << table.command << ": " << fmt::format(fmt::runtime(_("{} takes no value")), name)
            << "\n";
        return false;
      }
    } else if (name.size() != arg.size()) {
      value = arg.substr(name.size() + 1);
    } else if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
      // "--employee --loan X" forgot the employee: "--loan" is the next
      // option, not a value.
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
    // The heading is printed wherever a group is set, not when it changes, so an option that
    // repeats its neighbour's group prints the heading again.
    if (!o.group.empty()) out << "\n    " << o.group << ":\n";
    std::string head = "      " + o.name;
    if (!o.value_name.empty()) head += " " + o.value_name;
    std::istringstream lines(o.help);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
      if (first) {
        out << head;
        // Help text begins after 29 characters. "      --employee CODE" takes 21, so 8 spaces
        // follow; a head of 29 or more leaves no room for a space and sends its help to the next
        // line.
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
    // With an empty help text the loop never runs, and the option would be missing from the list
    // without this.
    if (first) out << head << "\n";
  }
  return out.str();
}

Option DbOption(std::string& target) {
  return {"--db", "DB",
          _("the host database: an SQLite file, a postgresql:// URI\nor a key=value connection string; default: the\n"
            "environment's QELBA_DB (keep passwords in ~/.pgpass)"),
          [&target](const std::string& v) {
            target = v;
            return true;
          }};
}

Option AsOfOption(const std::string& command, std::string& target, std::string help, std::ostream& err,
                  std::string group) {
  // The command name is copied into the setter, while the target and the stream are held by
  // reference and must outlive the option.
  return {"--as-of", "MOMENT", std::move(help), [command, &target, &err](const std::string& v) {
            std::string problem;
            if (!v.empty()) {
              // Called only for the problem it may report. The result is dropped and the text
              // itself is stored below, so a bad moment is refused while the options are parsed.
              ChooseAsOf(v, &problem);
            } else {
              problem = _("--as-of needs a date (\"YYYY-MM-DD\") or a moment (\"YYYY-MM-DD HH:MM:SS\"), not an empty "
                          "text");
            }
            if (!problem.empty()) {
              err << "qelba " << command << ": " << problem << "\n";
              return false;
            }
            target = v;
            return true;
          },
          std::move(group)};
}

namespace {

// Letters to add, drop or change to turn `a` into `b`.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  // A single row of the usual edit distance table. Before each pass, row[j] is the distance from
  // the letters of a handled so far to the first j letters of b; the first row is j, as all of
  // them must be added.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, since the next column needs it as its diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string Nearest(const std::string& typed, const std::vector<std::string>& candidates) {
  std::string best;
  std::size_t best_distance = 0;
  // A third of the word may be wrong, at most three letters: "--emplyee"
  // is --employee, "--x" is nothing in particular.
  const std::size_t allowed = std::min<std::size_t>(3, std::max<std::size_t>(1, typed.size() / 3));
  for (const std::string& c : candidates) {
    // A typed beginning of four characters or more, dashes included, counts as an exact hit:
    // "--em" finds "--employee", which is six letters away and would otherwise be refused.
    const std::size_t d = c.starts_with(typed) && typed.size() >= 4 ? 0 : EditDistance(typed, c);
    // Only a strictly smaller distance replaces the best, so on a tie the earlier candidate wins.
    // An empty result means that nothing was near enough.
    if (d <= allowed && (best.empty() || d < best_distance)) {
      best = c;
      best_distance = d;
    }
  }
  return best;
}

// Looks at the values through pointers when called, so it belongs after parsing. Only the first
// empty one is reported.
bool Required(const std::string& command,
              std::initializer_list<std::pair<const char*, const std::string*>> options, std::ostream& err) {
  for (const auto& [name, value] : options) {
    if (!value->empty()) continue;
    err << "qelba " << command << ": "
        << fmt::format(fmt::runtime(_("{} is required (see qelba {} --help)")), name, command) << "\n";
    return false;
  }
  return true;
}

std::string ExitStatusHelp() {
  // The meanings are only marked here and are translated when each line is built below.
  const std::pair<int, const char*> statuses[] = {
      {kExitOk, N_("statement produced (verify: still matches; reconcile: nothing flagged)")},
      {kExitError, N_("bad usage, database or file error")},
      {kExitCancelled, N_("the run was cancelled, or the database could not be reached")},
      {kExitNoLoan, N_("no such loan")},
      {kExitNotPrinted, N_("produced but not printed")},
      {kExitMismatch, N_("verify: no longer matches; reconcile: something flagged")},
  };
  std::string text = std::string(_("Exit status:")) + "\n";
  for (const auto& [code, meaning] : statuses) text += fmt::format("  {}  {}\n", code, _(meaning));
  return text;
}

bool ParseWholeNumber(const std::string& command, const std::string& option, const std::string& text,
                      int* out, std::ostream& err) {
  // Accepts a number only if it takes up the whole text: "12x" stops at the x and is refused, as
  // are a leading space, a plus sign and a value too large for an int. The output may already have
  // been written in the first case, so use it only after a true return.
  const auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  if (r.ec == std::errc() && r.ptr == text.data() + text.size() && !text.empty()) return true;
  err << "qelba " << command << ": "
      << fmt::format(fmt::runtime(_("{} takes a whole number, not \"{}\"")), option, text) << "\n";
  return false;
}

}  // namespace qelba::cli
