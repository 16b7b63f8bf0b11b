/*
 * Reads the metrics of a TrueType face from its big-endian tables and builds a smaller font file
 * from chosen glyphs. Read checks table sizes and counts once, and the later methods index the
 * tables relying on that. Subset marks the glyphs to keep, renumbers them, rebuilds glyf, loca,
 * hmtx and cmap, patches copies of head, hhea and maxp, and writes them all behind a new
 * directory. GlyphRange and ForEachPart serve it twice: to find the parts of composites and to
 * renumber them.
 */
#include "platform/engine/truetype_subset.h"

#include <algorithm>
#include <vector>

namespace qelba::engine {
namespace {

// Gives 0 past the end of the table, so callers need no bounds check of their own.
std::uint32_t U16(std::string_view s, std::size_t at) {
  if (at + 2 > s.size()) return 0;
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 8 |
         static_cast<unsigned char>(s[at + 1]);
}
int S16(std::string_view s, std::size_t at) { return static_cast<std::int16_t>(U16(s, at)); }
std::uint32_t U32(std::string_view s, std::size_t at) { return U16(s, at) << 16 | U16(s, at + 2); }

void Put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v >> 8 & 0xFF);
  s += static_cast<char>(v & 0xFF);
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v >> 16);
  Put16(s, v & 0xFFFF);
}
// Unlike Put32 this overwrites, so the four bytes at `at` must already exist.
void Set32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i) & 0xFF);
}

// Adds up the big-endian 32-bit words, wrapping on overflow. The five bytes 00 00 00 01 02 give 1
// + 0x02000000.
std::uint32_t Checksum(std::string_view table) {
  const auto* p = reinterpret_cast<const unsigned char*>(table.data());
  const std::size_t whole = table.size() / 4 * 4;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < whole; i += 4) {
    sum += std::uint32_t{p[i]} << 24 | std::uint32_t{p[i + 1]} << 16 | std::uint32_t{p[i + 2]} << 8 | p[i + 3];
  }
  if (whole < table.size()) {  // the last word, padded with zeros
    std::uint32_t word = 0;
    for (std::size_t k = whole; k < whole + 4; ++k) word = word << 8 | (k < table.size() ? p[k] : 0u);
    sum += word;
  }
  return sum;
}

// The binary-search fields of a table of `n` entries: the largest power of
// two not above `n`, and its log2.
struct SearchFields {
  std::uint32_t power = 1, log2 = 0;
  explicit SearchFields(std::uint32_t n) {
    // For 11 entries this stops at power 8, log2 3; for 0 or 1 it leaves 1 and 0.
    while (power * 2 <= n) {
      power *= 2;
      ++log2;
    }
  }
};

// Composite glyph flags.
constexpr std::uint32_t kArgsAreWords = 0x0001;
constexpr std::uint32_t kHaveScale = 0x0008;
constexpr std::uint32_t kMoreComponents = 0x0020;
constexpr std::uint32_t kHaveXYScale = 0x0040;
constexpr std::uint32_t kHaveTwoByTwo = 0x0080;

}  // namespace

std::optional<TrueTypeFace> TrueTypeFace::Read(const SfntTableReader& table) {
  TrueTypeFace f;
  // An empty table counts as missing. Failure leaves the view empty, which is how Subset knows to
  // leave out an optional table.
  auto need = [&](const char (&tag)[5], std::string_view& into) {
    auto t = table(SfntTag(tag));
    if (!t || t->empty()) return false;
    into = *t;
    return true;
  };
  if (!need("head", f.head_) || !need("hhea", f.hhea_) || !need("maxp", f.maxp_) || !need("hmtx", f.hmtx_) ||
      !need("loca", f.loca_) || !need("glyf", f.glyf_)) {
    return std::nullopt;
  }
  need("cvt ", f.cvt_);
  need("fpgm", f.fpgm_);
  need("prep", f.prep_);
  need("OS/2", f.os2_);
  // These sizes cover the fixed fields read below and also the bytes that Subset patches in its
  // copies.
  if (f.head_.size() < 54 || f.hhea_.size() < 36 || f.maxp_.size() < 6) return std::nullopt;
  f.units_per_em_ = static_cast<int>(U16(f.head_, 18));
  if (f.units_per_em_ <= 0) return std::nullopt;
  f.x_min_ = S16(f.head_, 36);
  f.y_min_ = S16(f.head_, 38);
  f.x_max_ = S16(f.head_, 40);
  f.y_max_ = S16(f.head_, 42);
  f.long_loca_ = S16(f.head_, 50) == 1;
  f.ascender_ = S16(f.hhea_, 4);
  f.descender_ = S16(f.hhea_, 6);
  f.h_metrics_ = static_cast<int>(U16(f.hhea_, 34));
  f.glyph_count_ = static_cast<int>(U16(f.maxp_, 4));
  if (auto post = table(SfntTag("post")); post && post->size() >= 16) {
    // A signed 16.16 fixed-point number: 0xFFF40000 is -12 degrees.
    f.italic_angle_ = static_cast<std::int32_t>(U32(*post, 4)) / 65536.0;
    f.fixed_pitch_ = U32(*post, 12) != 0;
  }
  // loca needs one entry more than there are glyphs, because a glyph ends where the next one
  // begins.
  const std::size_t loca_entries = f.loca_.size() / (f.long_loca_ ? 4 : 2);
  if (f.glyph_count_ <= 0 || f.h_metrics_ <= 0 || loca_entries < static_cast<std::size_t>(f.glyph_count_) + 1 ||
      f.hmtx_.size() < static_cast<std::size_t>(f.h_metrics_) * 4) {
    return std::nullopt;
  }
  return f;
}

int TrueTypeFace::Advance(int gid) const {
  if (gid < 0 || gid >= glyph_count_) gid = 0;
  // Glyphs past the full metrics share the last stored advance: with 3 metrics, glyph 7 reads
  // entry 2.
  const int metric = std::min(gid, h_metrics_ - 1);
  return static_cast<int>(U16(hmtx_, static_cast<std::size_t>(metric) * 4));
}

std::pair<std::size_t, std::size_t> TrueTypeFace::GlyphRange(int gid) const {
  if (gid < 0 || gid >= glyph_count_) return {0, 0};
  const auto g = static_cast<std::size_t>(gid);
  // Short offsets are stored halved, hence the doubling. Clamping below keeps the range inside
  // glyf, and reversed offsets give an empty range instead of a negative length.
  std::size_t begin = long_loca_ ? U32(loca_, g * 4) : U16(loca_, g * 2) * 2u;
  std::size_t end = long_loca_ ? U32(loca_, g * 4 + 4) : U16(loca_, g * 2 + 2) * 2u;
  end = std::min(end, glyf_.size());
  begin = std::min(begin, end);
  return {begin, end};
}

int TrueTypeFace::LeftSideBearing(int gid) const {
  if (gid < h_metrics_) return S16(hmtx_, static_cast<std::size_t>(gid) * 4 + 2);
  // After the full metrics come bare two-byte bearings: with 3 metrics, glyph 7 reads at 3 * 4 + 4
  // * 2 = 20.
  return S16(hmtx_, static_cast<std::size_t>(h_metrics_) * 4 + static_cast<std::size_t>(gid - h_metrics_) * 2);
}

std::string TrueTypeFace::Subset(const std::map<char32_t, int>& characters) const {
  // The glyphs kept, in their order in the face: glyph 0, the glyphs of the
  // characters and every part of a composite among them (parts may
  // themselves be composites).
  std::vector<bool> keep(static_cast<std::size_t>(glyph_count_), false);
  std::vector<int> pending{0};
  for (const auto& [cp, gid] : characters) pending.push_back(gid);
  while (!pending.empty()) {
    const int gid = pending.back();
    pending.pop_back();
    // Skipping glyphs already marked also ends the walk when composites refer to each other in a
    // circle.
    if (gid < 0 || gid >= glyph_count_ || keep[static_cast<std::size_t>(gid)]) continue;
    keep[static_cast<std::size_t>(gid)] = true;
    ForEachPart(gid, [&](std::size_t at) { pending.push_back(static_cast<int>(U16(glyf_, at))); });
  }
  std::vector<int> renumbered(static_cast<std::size_t>(glyph_count_), 0);
  std::vector<int> kept;
  for (int gid = 0; gid < glyph_count_; ++gid) {
    if (!keep[static_cast<std::size_t>(gid)]) continue;
    // Keeping glyphs 0, 5 and 9 numbers them 0, 1 and 2. Glyphs left out stay at 0, so a stray
    // reference falls back to glyph 0.
    renumbered[static_cast<std::size_t>(gid)] = static_cast<int>(kept.size());
    kept.push_back(gid);
  }
  const auto count = static_cast<std::uint32_t>(kept.size());

  std::string glyf, loca, hmtx;
  for (const int gid : kept) {
    Put32(loca, static_cast<std::uint32_t>(glyf.size()));
    // Each kept glyph gets its own advance and bearing, even where the face shared an advance;
    // that is why hhea's metric count becomes the glyph count below.
    Put16(hmtx, static_cast<std::uint32_t>(Advance(gid)));
    Put16(hmtx, static_cast<std::uint32_t>(LeftSideBearing(gid)) & 0xFFFF);
    const auto range = GlyphRange(gid);
    const std::size_t begin = range.first;
    const std::size_t at = glyf.size();
    glyf.append(glyf_.substr(begin, range.second - begin));
    // The parts of a composite, by their new numbers.
    ForEachPart(gid, [&](std::size_t part) {
      // Moves an offset in the old glyf to the copy: with begin 1000 and at 200, part 1012 becomes
      // 212. The walk reads the old table, so patching the copy does not disturb it.
      const std::size_t p = at + (part - begin);
      const int old = static_cast<int>(U16(glyf_, part));
      const int now = old < glyph_count_ ? renumbered[static_cast<std::size_t>(old)] : 0;
      glyf[p] = static_cast<char>(now >> 8 & 0xFF);
      glyf[p + 1] = static_cast<char>(now & 0xFF);
    });
    while (glyf.size() % 4 != 0) glyf += '\0';
  }
  Put32(loca, static_cast<std::uint32_t>(glyf.size()));

  // A Windows Unicode map of the characters, a segment each.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> map;  // character, new glyph
  for (const auto& [cp, gid] : characters) {
    // Codes here are 16 bits wide and 0xFFFF is taken by the closing segment. The map yields
    // characters in ascending order, which the segments must have.
    if (cp < 0xFFFF && gid > 0 && gid < glyph_count_) map.emplace_back(cp, renumbered[static_cast<std::size_t>(gid)]);
  }
  const auto segments = static_cast<std::uint32_t>(map.size() + 1);
  const SearchFields segment_search(segments);
  std::string sub;
  Put16(sub, 4);
  Put16(sub, 16 + segments * 8);
  Put16(sub, 0);
  // Two characters make three segments, so these four fields are 6, 4, 1 and 2.
  Put16(sub, segments * 2);
  Put16(sub, segment_search.power * 2);
  Put16(sub, segment_search.log2);
  Put16(sub, segments * 2 - segment_search.power * 2);
  for (const auto& [cp, g] : map) Put16(sub, cp);
  Put16(sub, 0xFFFF);
  Put16(sub, 0);
  for (const auto& [cp, g] : map) Put16(sub, cp);
  Put16(sub, 0xFFFF);
  // The delta is taken modulo 65536: character 0x41 with glyph 3 stores 0xFFC2, and adding 0x41
  // wraps back to 3.
  for (const auto& [cp, g] : map) Put16(sub, (g - cp) & 0xFFFF);
  // For the closing segment 0xFFFF + 1 wraps to glyph 0.
  Put16(sub, 1);
  // A zero range offset makes the reader use the delta alone, so no glyph array follows.
  for (std::uint32_t i = 0; i < segments; ++i) Put16(sub, 0);
  std::string cmap;
  Put16(cmap, 0);
  Put16(cmap, 1);
  Put16(cmap, 3);
  Put16(cmap, 1);
  // The subtable starts after the 4-byte header and its single 8-byte record.
  Put32(cmap, 12);
  cmap += sub;

  std::string head(head_);
  head[50] = 0;  // long offsets in loca
  head[51] = 1;
  // Must be zero while both the table's own checksum and that of the whole file are taken.
  Set32(head, 8, 0);  // checksum adjustment, set below
  std::string hhea(hhea_);
  hhea[34] = static_cast<char>(count >> 8 & 0xFF);
  hhea[35] = static_cast<char>(count & 0xFF);
  std::string maxp(maxp_);
  maxp[4] = static_cast<char>(count >> 8 & 0xFF);
  maxp[5] = static_cast<char>(count & 0xFF);

  // Tables in tag order, as the directory lists them.
  std::vector<std::pair<std::uint32_t, std::string_view>> tables = {
      {SfntTag("OS/2"), os2_}, {SfntTag("cmap"), cmap}, {SfntTag("cvt "), cvt_}, {SfntTag("fpgm"), fpgm_},
      {SfntTag("glyf"), glyf},  {SfntTag("head"), head}, {SfntTag("hhea"), hhea}, {SfntTag("hmtx"), hmtx},
      {SfntTag("loca"), loca},  {SfntTag("maxp"), maxp}, {SfntTag("prep"), prep_}};
  // Has to come before the count is taken, since the directory's size and all offsets follow from
  // it.
  std::erase_if(tables, [](const auto& t) { return t.second.empty(); });
  std::sort(tables.begin(), tables.end());

  const auto n = static_cast<std::uint32_t>(tables.size());
  const SearchFields table_search(n);
  std::string out;
  Put32(out, 0x00010000);
  Put16(out, n);
  // With 11 tables these three fields are 128, 3 and 48, and the first table starts at byte 188.
  Put16(out, table_search.power * 16);
  Put16(out, table_search.log2);
  Put16(out, n * 16 - table_search.power * 16);
  std::size_t offset = 12 + 16 * tables.size();
  std::size_t head_at = 0;
  for (const auto& [tag, bytes] : tables) {
    Put32(out, tag);
    Put32(out, Checksum(bytes));
    Put32(out, static_cast<std::uint32_t>(offset));
    Put32(out, static_cast<std::uint32_t>(bytes.size()));
    if (tag == SfntTag("head")) head_at = offset;
    // The directory records the true length, but the offset moves on by the padded one: 5 bytes
    // take 8. The loop below must use the same order and padding.
    offset += (bytes.size() + 3) / 4 * 4;
  }
  for (const auto& [tag, bytes] : tables) {
    out += bytes;
    while (out.size() % 4 != 0) out += '\0';
  }
  // Done last, with the field still zero, so that the finished file adds up to 0xB1B0AFBA.
  Set32(out, head_at + 8, 0xB1B0AFBAu - Checksum(out));
  return out;
}

void TrueTypeFace::ForEachPart(int gid, const std::function<void(std::size_t)>& part) const {
  const auto [begin, end] = GlyphRange(gid);
  // A glyph opens with a 10-byte header whose first number is negative for a composite; empty and
  // simple glyphs report no parts.
  if (end - begin < 10 || S16(glyf_, begin) >= 0) return;
  std::size_t at = begin + 10;
  // The limit of 64 and the test against the end stop the walk on malformed data. The test also
  // keeps both bytes of the reported number inside the glyph, which Subset needs when it patches
  // them.
  for (int parts = 0; parts < 64 && at + 4 <= end; ++parts) {
    const std::uint32_t flags = U16(glyf_, at);
    part(at + 2);
    // Flags and glyph number take 4 bytes, then come the arguments and at most one form of scale:
    // word arguments with a single scale make 10 bytes.
    at += 4 + ((flags & kArgsAreWords) ? 4 : 2);
    if (flags & kHaveScale) {
      at += 2;
    } else if (flags & kHaveXYScale) {
      at += 4;
    } else if (flags & kHaveTwoByTwo) {
      at += 8;
    }
    if (!(flags & kMoreComponents)) break;
  }
}

}  // namespace qelba::engine
