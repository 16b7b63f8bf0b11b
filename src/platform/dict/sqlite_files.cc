#include "platform/dict/sqlite_files.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace qelba::dict {

bool IsWalDatabase(const std::string& path) {
  // Bytes 18 and 19 of the header are the write and read versions: 2 is WAL.
  std::ifstream in(path, std::ios::binary);
  std::array<char, 20> header{};
  if (!in.read(header.data(), header.size())) return false;
  return header[18] == 2 && header[19] == 2;
}

bool HasWalContent(const std::string& path) {
  struct stat st {};
  return stat((path + "-wal").c_str(), &st) == 0 && st.st_size > 0;
}

bool OnReadOnlyMedia(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  struct statvfs vfs {};
  return statvfs(folder.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
}

std::string ImmutableUri(const std::string& path) {
  // Everything but unreserved characters and "/" is percent-encoded, so a
  // "?" or "#" in a file name stays part of the name.
  std::string uri = "file:";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += ch;
    } else {
      std::array<char, 4> hex{};
      std::snprintf(hex.data(), hex.size(), "%%%02X", c);
      uri += hex.data();
    }
  }
  return uri + "?immutable=1";
}

}  // namespace qelba::dict
