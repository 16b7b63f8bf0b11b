// SHA-256 (FIPS 180-4) of a byte string, for fingerprints of statements and
// of the files a batch writes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qelba {

class Sha256 {
 public:
  Sha256();
  void Update(std::string_view bytes);
  // The digest of everything given so far; the object is spent afterwards.
  std::array<std::uint8_t, 32> Finish();

 private:
  void Block(const std::uint8_t* p);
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
