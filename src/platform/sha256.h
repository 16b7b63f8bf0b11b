// SHA-256 (FIPS 180-4) of a byte string, for fingerprints of statements and
// of the files a batch writes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qelba {

namespace sha256_internal {
// Folds `count` whole 64-byte blocks into the eight state words.
using Compress = void (*)(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);
struct Implementation {
  const char* name;
  Compress compress;
};
// The ways of compressing that this machine runs: the portable one first,
// then those on the processor's BMI2 and SHA instructions where it has
// them. All give the same digests; the last is the one used.
const std::vector<Implementation>& Implementations();
}  // namespace sha256_internal

class Sha256 {
 public:
  Sha256();
  // With a given way of compressing (to compare them).
  explicit Sha256(sha256_internal::Compress compress);
  void Update(std::string_view bytes);
  // The digest of everything given so far; the object is spent afterwards.
  std::array<std::uint8_t, 32> Finish();

 private:
  sha256_internal::Compress compress_;
  std::array<std::uint32_t, 8> h_;
  std::array<std::uint8_t, 64> buf_{};
  std::size_t used_ = 0;
  std::uint64_t length_ = 0;
};

// A digest as 64 lower-case hex digits.
std::string HexOf(const std::array<std::uint8_t, 32>& digest);
// The digest of `bytes` as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace qelba
