// SHA-256 digests are stored in PDFs and checked later: every way of
// computing them must give the standard's digests, however the input is cut
// into pieces.
#include <gtest/gtest.h>

#include <random>

#include "platform/sha256.h"

namespace qelba {
namespace {

// Hashes bytes with the given compress function, one Update for each piece. cuts are positions
// from the start, not lengths: {1, 3} on five bytes gives pieces of 1, 2 and 2. They must not
// decrease, since cut - at is unsigned and would wrap, nor pass the end.
std::string Digest(sha256_internal::Compress compress, std::string_view bytes,
                   const std::vector<std::size_t>& cuts = {}) {
  Sha256 s(compress);
  std::size_t at = 0;
  for (const std::size_t cut : cuts) {
    s.Update(bytes.substr(at, cut - at));
    at = cut;
  }
  // When the last cut is the end, this is an empty piece, so an Update with no bytes must leave
  // the digest as it is.
  s.Update(bytes.substr(at));
  return HexOf(s.Finish());
}

std::string Pattern(std::size_t n) {
  std::string out(n, '\0');
  // Starts 7, 38, 69 and repeats only after 256 bytes, since 31 is odd. Four blocks in a row
  // therefore differ, and a block skipped or taken twice changes the input. The digests below
  // depend on this formula.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return out;
}

TEST(Sha256, StandardDigestsEveryWay) {
  struct Case {
    std::string bytes;
    const char* digest;
  } cases[] = {
      // FIPS 180-4 examples.
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
       "nopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Lengths about the block and padding boundaries.
      {Pattern(1), "ca358758f6d27e6cf45272937977a748fd88391db679ceda7dc7bf1f005ee879"},
      {Pattern(55), "8aa994584139d128848eeebc4e815639ba5ab6e6e39574195a63ac4f14f7c43b"},
      {Pattern(56), "ad574708f75c044c9b85de64cb568ee7711ff4f36448c6242f053ba8f6cc2b63"},
      {Pattern(57), "5b46e502092be01b1100193e089fdda95638c12e19a1d24f308eb2c3d3ae849d"},
      {Pattern(63), "280ed3e8ff1df845b2e7dfe6ac6cee817bef20e783cc65abc41b818b4d2fe076"},
      {Pattern(64), "c6ab9724ade5b6a7a1edfffb12f3aa9181351355af8fd08c919952ad211339dd"},
      {Pattern(65), "788367c73c7ddf4c53f65e68cc0d943e6227ab55b0e78ba63ace822b1c6301c0"},
      {Pattern(119), "3d610547d68216dedf7435a4fb6260353911f6b3fd3f18805ddb8be285d726fe"},
      {Pattern(120), "1f80156a804cb7862ad113e8200e9d74499723e7c7854d5f48776d3148e09656"},
      {Pattern(127), "192409cd280e14b743642ad1343fbd3e82d9305de72c078117745a679210cc3d"},
      {Pattern(128), "cc548ca2dec1f6fe4f58b2e27aa9c7521607df1130d140b55a4dad0665302356"},
      {Pattern(129), "81e89a7b2911aaa7795f9e3d4910cb47d6cd2b00d83b8399481527261a1a7519"},
      {Pattern(1000), "5097e7d587352f5097062ae679f37bda5802d9f875aba14c8cb4d1a188ada179"},
      {Pattern(65553), "a37ef69ffcedc2c6dc34df72ebb10231cc1d2137b1cb1d826739d764877f8a4a"},
  };
  const auto& ways = sha256_internal::Implementations();
  // With an empty list the loop would run no checks and the test would pass.
  ASSERT_FALSE(ways.empty());
  // A fixed seed gives the same cuts on each run. It is not reset between implementations, so each
  // gets cuts of its own.
  std::mt19937 rng(180);
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    for (const Case& c : cases) {
      EXPECT_EQ(Digest(way.compress, c.bytes), c.digest) << c.bytes.size() << " bytes";
      // The same bytes given in pieces: byte by byte up to a block and a
      // half, then at random cuts.
      std::vector<std::size_t> cuts;
      for (std::size_t i = 1; i < std::min<std::size_t>(c.bytes.size(), 97); ++i) cuts.push_back(i);
      for (std::size_t at = cuts.empty() ? 0 : cuts.back(); at < c.bytes.size();) {
        // Steps of 1 to 200 bytes; the + 1 rules out a step of zero, and min makes the last cut
        // fall exactly on the end.
        at = std::min(c.bytes.size(), at + 1 + rng() % 200);
        cuts.push_back(at);
      }
      EXPECT_EQ(Digest(way.compress, c.bytes, cuts), c.digest) << c.bytes.size() << " bytes in pieces";
    }
  }
  // The plain entry point, held against the digest of "abc", the second case.
  EXPECT_EQ(Sha256Hex("abc"), cases[1].digest);
}

TEST(Sha256, WaysAgreeOnRandomInputs) {
  const auto& ways = sha256_internal::Implementations();
  // The first implementation is the reference for the others, so a single one leaves nothing to
  // compare.
  if (ways.size() < 2) GTEST_SKIP() << "this processor has no SHA instructions";
  const std::uint32_t seed = 42;
  std::mt19937 rng(seed);
  for (int i = 0; i < 2000; ++i) {
    // Lengths from 0 to 699, so inputs run from empty to past ten blocks of 64 bytes.
    std::string bytes(rng() % 700, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    const std::string want = Digest(ways[0].compress, bytes);
    for (std::size_t w = 1; w < ways.size(); ++w) {
      // ASSERT stops at the first difference; the seed and input number in the message are enough
      // to build the same bytes again.
      ASSERT_EQ(Digest(ways[w].compress, bytes), want) << ways[w].name << ", seed " << seed << ", input " << i;
    }
  }
}

}  // namespace
}  // namespace qelba
