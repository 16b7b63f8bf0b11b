/*
 * Passes the arguments on and returns Main's result as exit code.
 */
#include "cli/cli.h"

int main(int argc, char** argv) { return qelba::cli::Main(argc, argv); }
