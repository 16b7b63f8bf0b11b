// Declarative command-line options: one table per subcommand (name, value
// name, help text, what to do with the value), from which both the parsing
// and the usage text come, so the help cannot drift from what is accepted.
#pragma once

#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace qelba::cli {

struct Option {
  std::string name;        // "--db"
  std::string value_name;  // "FILE"; empty for a switch
  std::string help;        // may hold several lines ("\n")
  // Takes the value (empty for a switch); false refuses it, after writing
  // the reason to the error stream.
  std::function<bool(const std::string& value)> take;
  // A heading printed above this option in the usage text.
  std::string group = {};
};

struct OptionTable {
  std::string command;  // "statement"
  std::vector<Option> options;
  // Arguments that are not options (such as a file name); nullptr refuses
  // them.
  std::function<bool(const std::string& value)> positional = nullptr;
};

// Parses args[1..] (args[0] is the subcommand). "--name VALUE" and
// "--name=VALUE" are both accepted. False, with a message naming the
// command and the option, on the first thing refused.
bool ParseOptions(const OptionTable& table, const std::vector<std::string>& args, std::ostream& err);

// The options part of the usage text, two spaces in.
std::string OptionsUsage(const OptionTable& table);

// The one --db option of every command that reads the host database: the
// same help, and an empty value left to the environment's QELBA_DB.
Option DbOption(std::string& target);

// The --as-of option: a moment, or a date alone (its first moment). The
// value is checked as it is given; an empty one is refused.
Option AsOfOption(const std::string& command, std::string& target, std::string help, std::ostream& err,
                  std::string group = {});

// Of `candidates`, the one nearest to the misspelt `typed` (a few letters
// off, or `typed` its beginning); empty when none is near enough.
std::string Nearest(const std::string& typed, const std::vector<std::string>& candidates);

// False, saying so, when one of the named options was not given.
bool Required(const std::string& command,
              std::initializer_list<std::pair<const char*, const std::string*>> options, std::ostream& err);

// The exit statuses as the help lists them, from the exit constants.
std::string ExitStatusHelp();

// A whole number; false with a message when `text` is not one.
bool ParseWholeNumber(const std::string& command, const std::string& option, const std::string& text,
                      int* out, std::ostream& err);

}  // namespace qelba::cli
