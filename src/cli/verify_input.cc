/*
 * Reads a file into memory under a size limit and tells whether the bytes have the outer shape of
 * a whole PDF. The reading opens the path once and puts its questions about kind and size to that
 * open descriptor before it allocates or reads anything. The shape test is separate and works on
 * bytes already in memory, looking at the two ends and not at what lies between.
 */
#include "cli/verify_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/messages.h"
namespace qelba::cli {
namespace {

// Owns the descriptor, so each early return closes it. Copying is deleted because two owners would
// close the same number twice; a failed open (-1) is held but not closed.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return _("a folder");
  if (S_ISFIFO(mode)) return _("a FIFO");
  if (S_ISCHR(mode)) return _("a character device");
  if (S_ISBLK(mode)) return _("a block device");
  if (S_ISSOCK(mode)) return _("a socket");
  return _("not a regular file");
}

}  // namespace

std::optional<std::string> ReadStatementPdf(const std::string& path, std::string* error) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  const Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    *error = fmt::format(fmt::runtime(_("{} cannot be read: {}")), path, messages::Translate(std::strerror(errno)));
    return std::nullopt;
  }
  struct stat st {};
  // Asked of the open descriptor, not of the path, so the file examined is the one read even if
  // the path is replaced meanwhile.
  if (fstat(fd.get(), &st) != 0) {
    *error = fmt::format(fmt::runtime(_("{} cannot be read: {}")), path, messages::Translate(std::strerror(errno)));
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = fmt::format(fmt::runtime(_("{} is {}, not a statement's PDF file; nothing was read")), path,
                         KindOf(st.st_mode));
    return std::nullopt;
  }
  const auto too_large = [&](std::uint64_t size) {
    return fmt::format(fmt::runtime(_("{} is {} bytes, more than the {} bytes that the PDF of the longest statement "
                                      "can take: it is not a statement's PDF; nothing more was read")),
                       path, size, kMaxStatementPdfBytes);
  };
  // Must precede the resize below, which allocates the full reported size.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxStatementPdfBytes) {
    *error = too_large(static_cast<std::uint64_t>(st.st_size));
    return std::nullopt;
  }
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  // One byte beyond the size tells a file that grows while it is read.
  char extra = 0;
  // A read may return less than asked. For a file of 10 bytes, reads of 6 and 4 fill the buffer,
  // then one byte is asked for in `extra`: 0 means the end, 1 means the file grew.
  for (;;) {
    char* into = have < bytes.size() ? bytes.data() + have : &extra;
    const std::size_t want = have < bytes.size() ? bytes.size() - have : 1;
    const ssize_t n = read(fd.get(), into, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = fmt::format(fmt::runtime(_("{} cannot be read: {}")), path, messages::Translate(std::strerror(errno)));
      return std::nullopt;
    }
    if (n == 0) break;
    if (have >= bytes.size()) {
      *error = fmt::format(fmt::runtime(_("{} grew while it was read; nothing was checked")), path);
      return std::nullopt;
    }
    have += static_cast<std::size_t>(n);
  }
  // A file that shrank meanwhile ends early; the unfilled tail is cut off so that no zero bytes
  // pass for content.
  bytes.resize(have);
  return bytes;
}

std::optional<std::string> DamageOf(const std::string& pdf) {
  if (pdf.empty()) return std::string(_("it is empty"));
  if (pdf.rfind("%PDF-", 0) != 0) {
    return std::string(_("it does not begin with a PDF header (%PDF-): it is not a PDF, or something was put "
                         "before it, or it is only the end of one"));
  }
  // Trailing blanks, line ends and NUL bytes are passed over: "%%EOF\r\n" is 7 bytes long, `end`
  // stops at 5, and the marker is found at 0 to 5.
  std::size_t end = pdf.size();
  while (end > 0 && (pdf[end - 1] == '\n' || pdf[end - 1] == '\r' || pdf[end - 1] == ' ' ||
                     pdf[end - 1] == '\t' || pdf[end - 1] == '\0')) {
    --end;
  }
  if (end < 5 || pdf.compare(end - 5, 5, "%%EOF") != 0) {
    return std::string(_("it does not end with the end-of-file marker (%%EOF): it was cut short, or something "
                         "was added after it"));
  }
  return std::nullopt;
}

}  // namespace qelba::cli
