/*
 * Finds the TrueType face behind a font and collects what embedding needs: names, a glyph for each
 * code page 1252 byte and access to the font's tables. FaceFor answers from a process-wide cache
 * where the face lasts long enough, and otherwise has ReadFace load it under the font engine's
 * lock. ReadFace gives TrueTypeFace a lookup into SfntTables, which serves views of the font file
 * in memory or copies made through FreeType.
 */
#include "platform/engine/pdf_faces.h"

#include <ft2build.h>
#include FT_TRUETYPE_TABLES_H

#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/encoding.h"
#include "platform/engine/cairo_fonts.h"

namespace qelba::engine {

// The tables of a face, read where FreeType holds the font file in memory
// (it maps a file it opens), else copied out of it.
class SfntTables {
 public:
  // Every early return leaves in_memory_ false, so a file that does not fit these checks is read
  // through FreeType instead, and entries already gathered are ignored.
  explicit SfntTables(FT_Face face) : face_(face) {
    const FT_Stream st = face->stream;
    if (face->face_index != 0 || st == nullptr || st->base == nullptr || st->size < 12) return;
    const std::string_view file(reinterpret_cast<const char*>(st->base), st->size);
    auto u32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(file[at + k]);
      return v;
    };
    const std::uint32_t version = u32(0);
    if (version != 0x00010000 && version != SfntTag("true")) return;
    // The table count is the upper half of the word at 4. The directory follows at 12 with 16
    // bytes a table, so 10 tables need 172 bytes.
    const std::size_t count = u32(4) >> 16;
    if (12 + count * 16 > file.size()) return;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = 12 + i * 16;
      const std::size_t offset = u32(at + 8), length = u32(at + 12);
      // Checking the offset first keeps the subtraction from wrapping below zero.
      if (offset > file.size() || length > file.size() - offset) return;
      mapped_[u32(at)] = file.substr(offset, length);
    }
    in_memory_ = true;
  }

  std::optional<std::string_view> operator()(std::uint32_t tag) {
    if (in_memory_) {
      auto it = mapped_.find(tag);
      if (it == mapped_.end()) return std::nullopt;
      return it->second;
    }
    FT_ULong length = 0;
    // With a length of 0, FreeType only reports the table's size; the second call fetches the
    // bytes.
    if (FT_Load_Sfnt_Table(face_, tag, 0, nullptr, &length) != 0 || length == 0) return std::nullopt;
    auto& bytes = *copies_.emplace_back(std::make_unique<std::string>(length, '\0'));
    if (FT_Load_Sfnt_Table(face_, tag, 0, reinterpret_cast<FT_Byte*>(bytes.data()), &length) != 0) {
      return std::nullopt;
    }
    return std::string_view(bytes);
  }

 private:
  FT_Face face_;
  bool in_memory_ = false;
  std::map<std::uint32_t, std::string_view> mapped_;
  // Each copy has its own allocation, so views handed out earlier stay valid when the vector
  // grows.
  std::vector<std::unique_ptr<std::string>> copies_;
};

namespace {

// The face that measures `font`, when it is a TrueType face; empty otherwise.
std::shared_ptr<const LoadedFace> ReadFace(const Font& font) {
  auto f = std::make_shared<LoadedFace>();
  const bool locked = cairo_fonts::WithFtFace(font, [&](FT_Face face) {
    if (!FT_IS_SFNT(face)) return;
    // The face lives as long as the process (the engine's font cache), and
    // with it the memory its tables are read from.
    f->tables = std::make_shared<SfntTables>(face);
    f->ttf = TrueTypeFace::Read([&f](std::uint32_t tag) { return (*f->tables)(tag); });
    if (!f->ttf) return;
    const char* ps = FT_Get_Postscript_Name(face);
    f->family = face->family_name != nullptr ? face->family_name : "";
    f->base_name = ps != nullptr ? ps : f->family;
    // Drops what cannot stand plainly in a PDF name: "Foo Sans (Bold)" becomes "FooSansBold".
    std::erase_if(f->base_name, [](char c) { return c <= ' ' || c > '~' || std::string_view("()<>[]{}/%#").find(c) != std::string_view::npos; });
    if (f->base_name.empty()) f->base_name = "Font";
    for (std::size_t b = 0; b < 256; ++b) {
      f->glyph[b] = static_cast<int>(FT_Get_Char_Index(face, Cp1252Character(static_cast<unsigned char>(b))));
    }
  });
  if (!locked || !f->ttf) return nullptr;
  return f;
}

}  // namespace

std::shared_ptr<const LoadedFace> FaceFor(const Font& font) {
  if (!cairo_fonts::FtFaceLastsTheProcess(font)) return ReadFace(font);
  static std::mutex guard;
  static std::map<FaceKey, std::shared_ptr<const LoadedFace>> known;
  // Held through the reading as well, so two threads asking for the same new face do not both load
  // it.
  const std::lock_guard<std::mutex> lock(guard);
  const FaceKey key = FaceKeyOf(font);
  auto it = known.find(key);
  if (it != known.end()) return it->second;
  std::shared_ptr<const LoadedFace> f = ReadFace(font);
  if (f) known.emplace(key, f);
  return f;
}

}  // namespace qelba::engine
