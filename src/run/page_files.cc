#include "run/page_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/engine/atomic_file.h"
#include "platform/fields.h"

namespace qelba::run {
namespace {

// The bytes of a page image; empty when it does not open or holds nothing.
bool ReadImage(const std::string& name, std::string* bytes) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes->clear();
  char buf[65536];
  ssize_t n = 0;
  bool ok = true;
  while ((n = read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      ok = false;
      break;
    }
    bytes->append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return ok && !bytes->empty();
}

Status WriteWhole(const std::string& path, std::string_view bytes) {
  engine::AtomicFile f;
  Status st = f.Open(path);
  if (st.ok()) st = f.Write(bytes);
  if (st.ok()) st = f.Commit();
  return st;
}

}  // namespace

std::string PageFileName(const std::string& stem, int number) {
  return fmt::format("{}{:03}.wmf", TrimRight(stem), number);
}

PageFilesResult ExportPageFiles(const std::vector<std::string>& page_list, const std::string& stem,
                                window::WindowServices& windows) {
  PageFilesResult result;
  std::vector<std::string> copied;
  std::string bytes;
  for (const std::string& entry : page_list) {
    if (!ReadImage(std::string(TrimRight(entry)), &bytes)) continue;
    const std::string target = PageFileName(stem, result.pages_copied + 1);
    if (Status st = WriteWhole(target, bytes); !st.ok()) {
      windows.Stop(fmt::format("La pagina no se pudo grabar: {}", st.message()));
      result.status.Update(st);
      continue;
    }
    ++result.pages_copied;
    copied.push_back(target);
  }
  result.files = copied;
  if (result.pages_copied == 0) return result;

  std::string index = std::string(kPageIndexHeader) + "\r\n";
  for (const std::string& name : copied) index += std::string(TrimRight(name)) + "\r\n";
  const std::string index_name = std::string(TrimRight(stem)) + ".wsy";
  if (Status st = WriteWhole(index_name, index); !st.ok()) {
    windows.Stop(fmt::format("El indice de paginas no se pudo grabar: {}", st.message()));
    result.status.Update(st);
  } else {
    result.files.push_back(index_name);
  }
  return result;
}

}  // namespace qelba::run
