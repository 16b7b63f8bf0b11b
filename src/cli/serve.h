// qelba serve: the options of the web office. The command only starts the
// program qelba-serve (beside it) with its arguments; that program parses
// them with this table, which also makes the usage text.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/options.h"

namespace qelba::cli {

struct ServeArgs {
  std::string db;
  std::string listen = "127.0.0.1:8080";
  int threads = 0;
  std::string users, cert, key, audit, batch_root, printer;
  std::vector<std::string> names;
  std::string add_user, role;  // --add-user NAME --role ROLE
};

OptionTable ServeOptions(ServeArgs& a, std::ostream& err);

// Where the program qelba-serve is: beside this program, else where the
// build put it. Empty when neither has it.
std::string ServeProgram();

}  // namespace qelba::cli
