// The command run in the test's own process, as a test sees it: its exit
// status and what it wrote to standard output and standard error.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace qelba::testing {

struct Outcome {
  int code;
  std::string out, err;
};

// args[0] is the subcommand, as after the program's name.
inline Outcome Command(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int code = cli::Run(args, out, err);
  return {code, out.str(), err.str()};
}

}  // namespace qelba::testing
