// The files of src/web/static/, embedded in the program when it is built
// (cmake/embed_static.cmake writes their table).
#pragma once

#include <cstddef>
#include <vector>

namespace qelba::web {

struct StaticData {
  const char* name;  // "office.css": the file's name in the folder
  const unsigned char* bytes;
  std::size_t size;
};

const std::vector<StaticData>& EmbeddedFiles();

}  // namespace qelba::web
