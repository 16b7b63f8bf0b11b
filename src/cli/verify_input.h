// The file `qelba verify` is given, read with limits: a statement's PDF is
// a regular file no larger than the longest statement the program makes,
// so an endless input (a device, a FIFO) or a huge file is refused before
// it is read, not read until memory runs out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "projection/projection.h"

namespace qelba::cli {

// The longest statement: every instalment the projection allows
// (kMaxInstalments), as many ledger dates besides, and the opening line. A row
// costs a statement's PDF some 55 bytes (15,000 rows: 742 KB portrait,
// 804 KB landscape, 555 KB in a font drawn by cairo); kMaxRowBytes leaves
// more than four times that, and kMaxFixedBytes covers the embedded fonts
// and the document's own objects. Some 14 MB in all.
inline constexpr std::uint64_t kMaxStatementRows = 2 * static_cast<std::uint64_t>(projection::kMaxInstalments) + 1;
inline constexpr std::uint64_t kMaxRowBytes = 256;
inline constexpr std::uint64_t kMaxFixedBytes = 4 * 1024 * 1024;
inline constexpr std::uint64_t kMaxStatementPdfBytes = kMaxStatementRows * kMaxRowBytes + kMaxFixedBytes;

// The bytes of the file at `path`; empty, with the reason in `error`, when
// it cannot be opened, is not a regular file, or is larger than
// kMaxStatementPdfBytes. Opening never waits (a FIFO with no writer).
std::optional<std::string> ReadStatementPdf(const std::string& path, std::string* error);

// Why `pdf` is not a whole PDF (it does not begin with the PDF header, or
// does not end with the end-of-file marker: cut short, or with something
// after it); empty when it is.
std::optional<std::string> DamageOf(const std::string& pdf);

}  // namespace qelba::cli
