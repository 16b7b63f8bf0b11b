// Writes the source of ReferenceTableColumns(): the tables and columns of
// the reference schema, read off its text when the program is built, so
// that opening a database does not parse the schema again.
//   schema_tables SCHEMA.sql OUT.cc
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/dict/schema_text.h"

namespace {

// A C++ string literal of a name (names hold no quotes or backslashes of
// their own in practice; they are escaped all the same).
std::string Literal(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: schema_tables SCHEMA.sql OUT.cc\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::cerr << "schema_tables: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream out;
  out << "// Generated at build time from " << argv[1] << ".\n"
      << "#include \"platform/dict/schema_text.h\"\n\n"
      << "namespace qelba::dict {\n\n"
      << "TableColumns ReferenceTableColumns() {\n  return {\n";
  for (const auto& [table, columns] : qelba::dict::SchemaTables(text.str())) {
    out << "      {" << Literal(table) << ", {";
    for (std::size_t i = 0; i < columns.size(); ++i) out << (i == 0 ? "" : ", ") << Literal(columns[i]);
    out << "}},\n";
  }
  out << "  };\n}\n\n}  // namespace qelba::dict\n";
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out.str();
  file.close();
  if (!file) {
    std::cerr << "schema_tables: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
