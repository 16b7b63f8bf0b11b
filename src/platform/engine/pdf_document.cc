/*
 * Writes laid-out pages as one complete PDF 1.5 file. WriteDirectPdf first has Document collect
 * the faces the text needs, and only when all can be embedded does it open the file and emit
 * objects. Pages go first, and while they are written each face records the bytes drawn with it.
 * The fonts follow, since their subsets and widths depend on those records, and the tail closes
 * the file with the page tree, the information and the table of offsets. All output runs through
 * Emit, whose byte count gives Begin the offsets that table lists.
 */
#include "platform/engine/pdf_document.h"

#include <libdeflate.h>

#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <ctime>
#include <iterator>
#include <map>
#include <memory>
#include <tuple>

#include <fmt/format.h>

#include "platform/encoding.h"
#include "platform/engine/atomic_file.h"
#include "platform/engine/cairo_fonts.h"
#include "platform/engine/pdf_faces.h"
#include "platform/engine/truetype_subset.h"

namespace qelba::engine {
namespace {

// Page coordinates are thousandths of an inch, so 8500 units come to 612 points.
constexpr double kPointsPerUnit = 72.0 / 1000.0;
constexpr double kHairline = 1000.0 / 144.0;  // half a point, in thousandths of an inch

// Numbers as PDF writes them: at most three decimals, no trailing zeros.
// (A page holds thousands of them; this is a fraction of what a general
// formatter costs.)
void Num(std::string& out, double v) {
  // The limit keeps v * 1000 within a long long. NaN, infinities and larger values are written as
  // 0, because PDF has no notation for them.
  if (!std::isfinite(v) || std::fabs(v) > 1e12) v = 0;
  // Rounding once to whole thousandths leaves integer work only: 12.3456 becomes 12346 and prints
  // as 12.346. A tiny negative such as -0.0004 rounds to 0 and prints without a sign.
  long long m = std::llround(v * 1000);
  if (m == 0) {
    out += '0';
    return;
  }
  if (m < 0) {
    out += '-';
    m = -m;
  }
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, m / 1000).ptr);
  const int f = static_cast<int>(m % 1000);
  if (f == 0) return;
  out += '.';
  out += static_cast<char>('0' + f / 100);
  // Trailing zeros are dropped one digit at a time: 500 thousandths end as ".5", 50 as ".05".
  if (f % 100 == 0) return;
  out += static_cast<char>('0' + f / 10 % 10);
  if (f % 10 != 0) out += static_cast<char>('0' + f % 10);
}

// The space after each number, the last included, lets callers append an operator directly.
void Nums(std::string& out, std::initializer_list<double> values) {
  for (double v : values) {
    Num(out, v);
    out += ' ';
  }
}

// 0x00BBGGRR as three PDF colour components.
void Rgb(std::string& out, int color) {
  // Red sits in the low byte, so 0x000000FF gives "1 0 0 ".
  Nums(out, {(color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, ((color >> 16) & 0xFF) / 255.0});
}

// A literal string of bytes, the PDF specials escaped.
void Literal(std::string& out, std::string_view bytes) {
  out += '(';
  for (const char c : bytes) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    // A PDF reader takes a bare carriage return inside a literal string for a line feed, so it has
    // to be escaped to survive.
    if (c == '\r') {
      out += "\\r";
      continue;
    }
    out += c;
  }
  out += ')';
}

// A text string of the document information: literal when it is plain
// ASCII, else UTF-16BE with its byte-order mark.
void InfoText(std::string& out, const std::string& utf8) {
  bool ascii = true;
  // Control characters and DEL also send the text to the UTF-16 form. An empty text counts as
  // ASCII and gives "()".
  for (const char c : utf8) ascii = ascii && c >= 0x20 && c < 0x7F;
  if (ascii) return Literal(out, utf8);
  out += "<FEFF";
  for (std::size_t i = 0; i < utf8.size();) {
    std::optional<char32_t> next = NextUtf8(utf8, i);
    if (!next) ++i;  // a malformed byte: the replacement character
    char32_t cp = next.value_or(0xFFFD);
    if (cp >= 0x10000) {
      // Characters beyond the first plane take a surrogate pair: U+1F600 leaves 0xF600, which
      // splits into D83D and DE00.
      cp -= 0x10000;
      fmt::format_to(std::back_inserter(out), "{:04X}{:04X}", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
    } else {
      fmt::format_to(std::back_inserter(out), "{:04X}", static_cast<unsigned>(cp));
    }
  }
  out += '>';
}

// "YYYY-MM-DDTHH:MM:SS" as a PDF date; empty: now.
std::string PdfDate(const std::string& iso) {
  // Only the digits count, and there must be exactly 14. A date without a time has 8 and is
  // replaced by the current local time, just like an empty one.
  std::string digits;
  for (const char c : iso) {
    if (c >= '0' && c <= '9') digits += c;
  }
  if (digits.size() != 14) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    digits = fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                         tm.tm_min, tm.tm_sec);
  }
  return "D:" + digits;
}

// Compresses streams (zlib format, as FlateDecode reads them) at a fast
// level: a statement's pages take a fraction of a millisecond.
class Deflater {
 public:
  Deflater() : c_(libdeflate_alloc_compressor(1)) {}
  ~Deflater() {
    if (c_ != nullptr) libdeflate_free_compressor(c_);
  }
  // A copy would free the same compressor a second time.
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Empty when the compressor could not be made.
  std::optional<std::string> Compress(std::string_view in) {
    if (c_ == nullptr) return std::nullopt;
    // The buffer is sized for the worst case and cut afterwards to the bytes really produced.
    std::string out(libdeflate_zlib_compress_bound(c_, in.size()), '\0');
    const std::size_t n = libdeflate_zlib_compress(c_, in.data(), in.size(), out.data(), out.size());
    if (n == 0) return std::nullopt;
    out.resize(n);
    return out;
  }

 private:
  libdeflate_compressor* c_;
};

// A face embedded in the document.
struct Face {
  // Shared with the process-wide cache. It also keeps the tables alive that the subset is cut
  // from.
  std::shared_ptr<const LoadedFace> loaded;
  // Code page 1252 bytes drawn with this face on any page. WritePage sets them; WriteFonts and
  // ToUnicode read them.
  std::bitset<256> used;
  int resource = 0;  // /F<n>
};

// One output file in the making. LoadFaces must succeed before Write is called with the same
// pages, and a Document serves for one Write, since object numbers, offsets and used bytes
// accumulate in it.
class Document {
 public:
  Document(const std::string& path, const PdfMetadata& metadata) : path_(path), metadata_(metadata) {}

  // False when a font cannot be embedded (nothing is written then).
  bool LoadFaces(const std::vector<Page>& pages) {
    // Faces are told apart by typeface, bold and italic only, so runs that differ in size, colour
    // or underline share one. Afterwards FaceOf finds a face for every text of these pages, which
    // WritePage relies on.
    for (const Page& p : pages) {
      for (const DrawOp& op : p.ops) {
        const auto* t = std::get_if<TextOp>(&op);
        if (t == nullptr || FaceOf(t->font) != nullptr) continue;
        auto face = std::make_unique<Face>();
        face->loaded = FaceFor(t->font);
        if (!face->loaded) return false;
        // Taken before the insertion, so faces are numbered 0, 1, 2 in the order they first
        // appear.
        face->resource = static_cast<int>(faces_.size());
        faces_.emplace(FaceKeyOf(t->font), std::move(face));
      }
    }
    return true;
  }

  Status Write(const std::vector<Page>& pages) {
    if (pages.empty()) return Status::Invalid(fmt::format("{}: no pages to write", path_));
    if (Status s = file_.Open(path_); !s.ok()) return s;
    // The four bytes above 127 in the comment line mark the file as binary for tools that might
    // otherwise treat it as text.
    Emit("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
    // Reserves slots 0 to 4. Pages refer to the fixed objects by number long before WriteFonts and
    // WriteTail fill in their offsets.
    objects_.assign(kFirstPageObject, 0);
    for (const Page& p : pages) {
      if (Status s = WritePage(p); !s.ok()) return s;
    }
    // Must follow the last page: only then is it known which bytes each face has to cover.
    if (Status s = WriteFonts(); !s.ok()) return s;
    WriteTail();
    return file_.Commit();  // the first write error, if any
  }

 private:
  // Fixed objects; pages and fonts follow.
  static constexpr int kCatalog = 1, kPages = 2, kResources = 3, kInfo = 4, kFirstPageObject = 5;

  Face* FaceOf(const Font& f) {
    auto it = faces_.find(FaceKeyOf(f));
    return it == faces_.end() ? nullptr : it->second.get();
  }

  // The file gathers the pieces into large writes; an error sticks and is
  // returned by Commit().
  void Emit(std::string_view bytes) {
    (void)file_.Write(bytes);
    // Counted even when the write failed. The offsets are wrong then, but Commit reports the
    // error. Bytes sent to file_ by any other way would shift every later offset.
    written_ += bytes.size();
  }
  // Starts object `number` (objects_ holds each one's offset).
  void Begin(int number) {
    // Objects need not begin in numerical order, so the table grows to fit the number at hand. A
    // number that is taken but never begun would be listed with offset 0.
    if (static_cast<std::size_t>(number) >= objects_.size()) objects_.resize(static_cast<std::size_t>(number) + 1, 0);
    objects_[static_cast<std::size_t>(number)] = written_;
    Emit(fmt::format("{} 0 obj\n", number));
  }
  // Reserves a number without writing anything, so an object can be referred to before it exists.
  int NewObject() { return next_object_++; }

  // A page's drawing shrinks to a fifth when compressed; a font program
  // and its character map by a third at most, for more time than their
  // page takes to lay out, so those go as they are.
  enum class Packing { kCompressed, kStored };

  // `extra` goes inside the dictionary right after the other entries, so it must bring its own
  // leading space. Compression comes before Begin because /Length precedes the data, and a failure
  // then leaves no object half written.
  Status Stream(int number, std::string_view data, const std::string& extra,
                Packing packing = Packing::kCompressed) {
    std::optional<std::string> packed;
    if (packing == Packing::kCompressed) {
      packed = deflater_.Compress(data);
      if (!packed) return Status::Io(fmt::format("{}: a stream could not be compressed", path_));
    }
    Begin(number);
    Emit(fmt::format("<< /Length {}{}{} >>\nstream\n", packed ? packed->size() : data.size(),
                     packed ? " /Filter /FlateDecode" : "", extra));
    Emit(packed ? std::string_view(*packed) : data);
    // The line break before endstream is not part of the data, and /Length does not count it.
    Emit("\nendstream\nendobj\n");
    return Status::Ok();
  }

  // Builds the drawing operators in memory, then writes the page object and its content stream.
  // Font, colours and line width are remembered between operations, and an operator is written
  // only when one changes.
  Status WritePage(const Page& page) {
    const int page_object = NewObject();
    const int contents = NewObject();
    kids_.push_back(page_object);
    std::string c;
    c.reserve(8192);
    // Scales to points and turns the y axis over, since pages measure down from the top and PDF up
    // from the bottom. On a page 11000 high, y = 1000 lands at 792 - 72 = 720 points.
    Nums(c, {kPointsPerUnit, 0, 0, -kPointsPerUnit, 0, page.height * kPointsPerUnit});
    c += "cm\n";
    bool in_text = false;
    const Face* face = nullptr;
    // Black is PDF's own starting colour for fill and stroke, so 0 needs no operator. The size of
    // -1 and the null face force a font selection before the first text.
    int size = -1, fill = 0, stroke = 0;
    double line_width = 1;  // PDF's own default: one unit of the space drawn in
    auto stroke_line = [&](double x1, double y1, double x2, double y2, int color, double width) {
      // Paths may not be drawn inside a text object. Font, colours and line width outlast ET, so
      // the remembered values stay right.
      if (in_text) c += "ET\n";
      in_text = false;
      if (color != stroke) {
        Rgb(c, color);
        c += "RG\n";
        stroke = color;
      }
      if (width != line_width) {
        Num(c, width);
        c += " w\n";
        line_width = width;
      }
      Nums(c, {x1, y1});
      c += "m ";
      Nums(c, {x2, y2});
      c += "l S\n";
    };
    TextMeasure& measure = DefaultTextMeasure();
    for (const DrawOp& op : page.ops) {
      if (const auto* l = std::get_if<LineOp>(&op)) {
        stroke_line(l->x1, l->y1, l->x2, l->y2, l->color, l->width > 0 ? l->width : kHairline);
        continue;
      }
      const TextOp& t = std::get<TextOp>(op);
      std::string bytes = Utf8ToCp1252(t.text);
      if (bytes.empty()) continue;
      Face* f = FaceOf(t.font);
      // The replacement is done before measuring and before marking, so the width fits what is
      // shown and the glyph of "?" gets embedded.
      for (char& b : bytes) {
        if (Cp1252Character(static_cast<unsigned char>(b)) == U'?') b = '?';  // no character there: shown as "?"
        f->used.set(static_cast<unsigned char>(b));
      }
      const double width = measure.Width(t.font, Cp1252ToUtf8(bytes));
      // With a width of 800, a right-anchored text at 5000 starts at 4200 and a centred one at
      // 4600.
      double x = t.x;
      if (t.anchor == Anchor::kRight) x -= width;
      if (t.anchor == Anchor::kCenter) x -= width / 2;
      if (!in_text) c += "BT\n";
      in_text = true;
      const double em = cairo_fonts::EmSize(t.font);
      // A font resource carries no size, so a new size needs a new Tf even when the face stays.
      if (f != face || t.font.size_points != size) {
        c += fmt::format("/F{} ", f->resource);
        Num(c, em);
        c += " Tf\n";
        face = f;
        size = t.font.size_points;
      }
      if (t.font.color != fill) {
        Rgb(c, t.font.color);
        c += "rg\n";
        fill = t.font.color;
      }
      // The -1 turns the glyphs upright again; under the page's flipped axis they would stand on
      // their heads. Each run sets its full position, so none depends on the one before.
      c += "1 0 0 -1 ";
      Nums(c, {x, static_cast<double>(t.baseline)});
      c += "Tm ";
      Literal(c, bytes);
      c += " Tj\n";
      if (t.font.underline) {
        // The y axis points down here, so adding moves the line below the baseline: an em of 100
        // puts it 10 units lower and 7 thick. Drawing it closes the text object, and the next text
        // opens another.
        const double y = t.baseline + em * 0.1;
        stroke_line(x, y, x + width, y, t.font.color, em * 0.07);
      }
    }
    if (in_text) c += "ET\n";
    Begin(page_object);
    Emit(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 ", kPages));
    std::string box;
    Nums(box, {page.width * kPointsPerUnit, page.height * kPointsPerUnit});
    Emit(box);
    Emit(fmt::format("] /Contents {} 0 R /Resources {} 0 R >>\nendobj\n", contents, kResources));
    return Stream(contents, c, "");
  }

  Status WriteFonts() {
    // The map is sorted by face key, so the faces are put back into resource order, where the
    // number is the index.
    std::vector<const Face*> order(faces_.size());
    for (const auto& [key, f] : faces_) order[static_cast<std::size_t>(f->resource)] = f.get();
    std::string resources = "<< /Font <<";
    for (const Face* f : order) {
      const int font = NewObject(), descriptor = NewObject(), file = NewObject(), unicode = NewObject();
      resources += fmt::format(" /F{} {} 0 R", f->resource, font);
      const TrueTypeFace& ttf = *f->loaded->ttf;
      // PDF states glyph widths in thousandths of an em: at 2048 units per em, an advance of 1024
      // becomes 500.
      const double scale = 1000.0 / ttf.units_per_em();
      std::map<char32_t, int> characters;
      int first = 255, last = 0;
      for (int b = 0; b < 256; ++b) {
        if (!f->used[static_cast<std::size_t>(b)]) continue;
        // When two bytes stand for the same character, the glyph of the lower byte is kept.
        characters.emplace(Cp1252Character(static_cast<unsigned char>(b)), f->loaded->glyph[static_cast<std::size_t>(b)]);
        first = std::min(first, b);
        last = std::max(last, b);
      }
      // A face whose texts all turned out empty has no used byte. The range then covers code 32
      // alone instead of running backwards.
      if (first > last) first = last = 32;
      // A tag of six capitals, the same for the same glyphs of the same face.
      std::uint64_t h = 1469598103934665603ull;
      // The map hands the characters over in sorted order, so the tag does not depend on the order
      // in which they were drawn.
      auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
      for (const char ch : f->loaded->base_name) mix(static_cast<unsigned char>(ch));
      for (const auto& [cp, g] : characters) mix(static_cast<std::uint64_t>(cp) << 32 | static_cast<std::uint32_t>(g));
      std::string tag;
      for (int i = 0; i < 6; ++i, h /= 26) tag += static_cast<char>('A' + h % 26);
      const std::string name = tag + "+" + f->loaded->base_name;

      std::string d = fmt::format("<< /Type /Font /Subtype /TrueType /BaseFont /{} /FirstChar {} /LastChar {} /Widths [",
                                  name, first, last);
      // Readers find a width by code minus FirstChar, so the unused codes in between need an entry
      // too: with 65 and 67 in use, three widths are written.
      for (int b = first; b <= last; ++b) {
        Num(d, ttf.Advance(f->loaded->glyph[static_cast<std::size_t>(b)]) * scale);
        d += b == last ? "" : " ";
      }
      d += fmt::format("] /Encoding /WinAnsiEncoding /FontDescriptor {} 0 R /ToUnicode {} 0 R >>\nendobj\n", descriptor,
                       unicode);
      Begin(font);
      Emit(d);

      // Bits of the font descriptor: 32 nonsymbolic, 1 fixed pitch, 64 italic. A slanted
      // fixed-pitch face gets 97.
      const int flags = 32 | (ttf.fixed_pitch() ? 1 : 0) | (ttf.italic_angle() != 0 ? 64 : 0);
      auto units = [scale](int v) { return static_cast<long>(v * scale); };
      std::string desc = fmt::format(
          "<< /Type /FontDescriptor /FontName /{} /Flags {} /FontBBox [{} {} {} {}] /ItalicAngle ", name, flags,
          units(ttf.x_min()), units(ttf.y_min()), units(ttf.x_max()), units(ttf.y_max()));
      Num(desc, ttf.italic_angle());
      desc += fmt::format(" /Ascent {} /Descent {} /CapHeight {} /StemV 80 /FontFile2 {} 0 R", units(ttf.ascender()),
                          units(ttf.descender()), units(ttf.y_max()), file);
      if (!f->loaded->family.empty()) {
        desc += " /FontFamily ";
        InfoText(desc, f->loaded->family);
      }
      desc += " >>\nendobj\n";
      Begin(descriptor);
      Emit(desc);

      const std::string subset = ttf.Subset(characters);
      // /Length1 is the size of the font program before any filter. Stored as it is, it equals
      // /Length.
      if (Status s = Stream(file, subset, fmt::format(" /Length1 {}", subset.size()), Packing::kStored); !s.ok()) {
        return s;
      }
      if (Status s = Stream(unicode, ToUnicode(*f), "", Packing::kStored); !s.ok()) return s;
    }
    resources += " >> >>\n";
    // Written last because the font object numbers are handed out in the loop above.
    Begin(kResources);
    Emit(resources + "endobj\n");
    return Status::Ok();
  }

  // Maps each used byte to its Unicode value, for example <41> to <0041>. Four digits are enough,
  // as code page 1252 has no character beyond the first plane.
  static std::string ToUnicode(const Face& f) {
    std::vector<int> codes;
    for (int b = 0; b < 256; ++b) {
      if (f.used[static_cast<std::size_t>(b)]) codes.push_back(b);
    }
    std::string m =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n";
    // A bfchar block may hold at most 100 entries, so 210 codes make blocks of 100, 100 and 10.
    for (std::size_t i = 0; i < codes.size(); i += 100) {
      const std::size_t n = std::min<std::size_t>(100, codes.size() - i);
      m += fmt::format("{} beginbfchar\n", n);
      for (std::size_t k = i; k < i + n; ++k) {
        m += fmt::format("<{:02X}> <{:04X}>\n", codes[k],
                         static_cast<unsigned>(Cp1252Character(static_cast<unsigned char>(codes[k]))));
      }
      m += "endbfchar\n";
    }
    m += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return m;
  }

  // Must come last: the table needs the offset of every object, and these three are the last to be
  // begun.
  void WriteTail() {
    Begin(kPages);
    std::string kids = fmt::format("<< /Type /Pages /Count {} /Kids [", kids_.size());
    for (int k : kids_) kids += fmt::format(" {} 0 R", k);
    Emit(kids + " ] >>\nendobj\n");
    Begin(kCatalog);
    Emit(fmt::format("<< /Type /Catalog /Pages {} 0 R >>\nendobj\n", kPages));
    Begin(kInfo);
    std::string info = "<< /Producer (qelba)";
    // Formed once, so both dates agree even if the clock moves on in between.
    const std::string date = PdfDate(metadata_.creation_date);
    info += " /CreationDate ";
    Literal(info, date);
    info += " /ModDate ";
    Literal(info, date);
    const std::pair<const char*, const std::string*> texts[] = {
        {"Title", &metadata_.title}, {"Subject", &metadata_.subject}, {"Keywords", &metadata_.keywords}};
    for (const auto& [key, value] : texts) {
      if (value->empty()) continue;
      info += fmt::format(" /{} ", key);
      InfoText(info, *value);
    }
    Emit(info + " >>\nendobj\n");

    // The position where the table starts, noted before it is emitted, because startxref has to
    // point there.
    const std::size_t xref = written_;
    // Each row is exactly 20 bytes, the space before the line break included, since readers jump
    // to a row by its number. Row 0 is the obligatory head of the free list and counts towards
    // /Size.
    std::string x = fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects_.size());
    for (std::size_t i = 1; i < objects_.size(); ++i) x += fmt::format("{:010} 00000 n \n", objects_[i]);
    x += fmt::format("trailer\n<< /Size {} /Root {} 0 R /Info {} 0 R >>\nstartxref\n{}\n%%EOF\n", objects_.size(),
                     kCatalog, kInfo, xref);
    Emit(x);
  }

  std::string path_;
  // Held by reference, so the caller's metadata must outlive the Document.
  const PdfMetadata& metadata_;
  AtomicFile file_;
  Deflater deflater_;
  std::map<FaceKey, std::unique_ptr<Face>> faces_;
  std::size_t written_ = 0;
  std::vector<std::size_t> objects_;  // offset of each object, by number
  std::vector<int> kids_;
  int next_object_ = kFirstPageObject;
};

}  // namespace

std::optional<Status> WriteDirectPdf(const std::vector<Page>& pages, const std::string& path,
                                     const PdfMetadata& metadata) {
  Document doc(path, metadata);
  if (!doc.LoadFaces(pages)) return std::nullopt;
  return doc.Write(pages);
}

}  // namespace qelba::engine
