// The tables and columns that a text of CREATE TABLE statements makes, read
// without a database: opening a host database checks it against the
// reference schema, and loading that schema into a database of its own on
// every start would cost more than the check itself.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qelba::dict {

using TableColumns = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Each table in the order of the text, with its column names in upper case
// in their order. Table constraints (PRIMARY KEY, UNIQUE, CHECK, FOREIGN KEY,
// CONSTRAINT) are not columns; comments and quoted texts are passed over;
// other statements (CREATE INDEX, ...) are ignored.
TableColumns SchemaTables(std::string_view sql);

// SchemaTables() of the reference schema, made when the program was built.
TableColumns ReferenceTableColumns();

}  // namespace qelba::dict
