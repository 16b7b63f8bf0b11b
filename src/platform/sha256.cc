/*
 * Computes SHA-256 digests of data that arrives in pieces, through the fastest block function the
 * processor supports. Update feeds whole 64-byte blocks to the chosen function and keeps the
 * remainder in a buffer; Finish pads that remainder, adds the length and writes out the state. The
 * block functions share one signature and produce the same state, so they are interchangeable
 * behind a pointer. The processor is examined once, on first use, and the resulting list is kept
 * for later hashes.
 */
#include "platform/sha256.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define QELBA_SHA_NI 1
#endif

namespace qelba {
namespace {

// Aligned to 16 bytes because CompressShaNi reads four constants at a time with an aligned load,
// which faults on other addresses.
alignas(16) constexpr std::uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// `n` must lie between 1 and 31: for 0 the left shift would be by 32, which is undefined.
constexpr std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// One round; the eight working variables rotate by naming, not by moves.
#define QELBA_SHA_ROUND(a, b, c, d, e, f, g, h, i)                                                  \
  do {                                                                                          \
    const std::uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + (g ^ (e & (f ^ g))) + \
                             kK[i] + w[i];                                                      \
    d += t1;                                                                                    \
    h = t1 + (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) | (c & (a | b)));               \
  } while (false)

// Forced inline so that the body is compiled anew with the instruction set of its caller; as a
// separate function it would give CompressBmi2 no BMI2 code. A count of 0 leaves the state as it
// is.
[[gnu::always_inline]] inline void CompressBlocks(std::uint32_t* state, const std::uint8_t* p, std::size_t count) {
  for (; count > 0; --count, p += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      // Message words are big-endian whatever the machine: bytes 61 62 63 80 give 0x61626380.
      w[i] = (std::uint32_t{p[4 * i]} << 24) | (std::uint32_t{p[4 * i + 1]} << 16) |
             (std::uint32_t{p[4 * i + 2]} << 8) | std::uint32_t{p[4 * i + 3]};
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5],
                  g = state[6], h = state[7];
    // Each call shifts the names by one place, and after eight they are back where they began,
    // hence the step of 8.
    for (int i = 0; i < 64; i += 8) {
      QELBA_SHA_ROUND(a, b, c, d, e, f, g, h, i);
      QELBA_SHA_ROUND(h, a, b, c, d, e, f, g, i + 1);
      QELBA_SHA_ROUND(g, h, a, b, c, d, e, f, i + 2);
      QELBA_SHA_ROUND(f, g, h, a, b, c, d, e, i + 3);
      QELBA_SHA_ROUND(e, f, g, h, a, b, c, d, i + 4);
      QELBA_SHA_ROUND(d, e, f, g, h, a, b, c, i + 5);
      QELBA_SHA_ROUND(c, d, e, f, g, h, a, b, i + 6);
      QELBA_SHA_ROUND(b, c, d, e, f, g, h, a, i + 7);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#undef QELBA_SHA_ROUND

void CompressPortable(std::uint32_t* state, const std::uint8_t* p, std::size_t count) {
  CompressBlocks(state, p, count);
}

#ifdef QELBA_SHA_NI
// The same code where the processor has BMI2: its rotations and and-not
// need no copies of their operands, which saves about one instruction in
// eight.
__attribute__((target("bmi2"))) void CompressBmi2(std::uint32_t* state, const std::uint8_t* p, std::size_t count) {
  CompressBlocks(state, p, count);
}

// The same on the SHA instructions: each sha256rnds2 does two rounds on the
// state held as ABEF and CDGH, sha256msg1/msg2 extend the message four words
// at a time.
__attribute__((target("sha,sse4.1"))) void CompressShaNi(std::uint32_t* state, const std::uint8_t* p,
                                                         std::size_t count) {
  // Reverses the bytes within each 32-bit lane, the vector form of the big-endian load in
  // CompressBlocks.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));       // DCBA
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));  // HGFE
  tmp = _mm_shuffle_epi32(tmp, 0xB1);                                            // CDAB
  state1 = _mm_shuffle_epi32(state1, 0x1B);                                      // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);                              // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);                                   // CDGH

  for (; count > 0; --count, p += 64) {
    // The state before the block, added back after its 64 rounds.
    const __m128i abef = state0;
    const __m128i cdgh = state1;
    __m128i m[4];
    for (int i = 0; i < 4; ++i) {
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), byte_swap);
    }
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {  // four rounds each
      // `m` is a ring of the last 16 message words, four to a slot; in pass g, `cur` holds words
      // 4g to 4g+3.
      const __m128i cur = m[g & 3];
      __m128i k = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(kK + 4 * g)));
      // Uses only the low two lanes of `k`. The result is the new ABEF, while the old ABEF in
      // state0 now serves as CDGH; the second call swaps the roles again, so both names are right
      // at the end of the pass.
      state1 = _mm_sha256rnds2_epu32(state1, state0, k);
      // Completes the next four words, from words 16-19 at g = 3 to words 60-63 at g = 14. The
      // slot already holds the msg1 result; the alignr adds the words seven places back, and msg2
      // adds the part that depends on the words two places back.
      if (g >= 3 && g <= 14) {
        __m128i& next = m[(g + 1) & 3];
        next = _mm_add_epi32(next, _mm_alignr_epi8(cur, m[(g + 3) & 3], 4));
        next = _mm_sha256msg2_epu32(next, cur);
      }
      // Brings the upper two sums down for the other two rounds.
      k = _mm_shuffle_epi32(k, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, k);
      // Starts the words due three passes later, overwriting the previous slot. It must come after
      // the alignr above, which still needs that slot's plain words. At g = 12 it prepares words
      // 60-63, the last ones.
      if (g >= 1 && g <= 12) m[(g + 3) & 3] = _mm_sha256msg1_epu32(m[(g + 3) & 3], cur);
    }
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }

  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}
#endif

// Ordered by preference, the last being the one Chosen() takes, so a new entry's place matters.
// The portable one is added unconditionally, so the list is never empty.
std::vector<sha256_internal::Implementation> FindImplementations() {
  std::vector<sha256_internal::Implementation> all = {{"portable", CompressPortable}};
#ifdef QELBA_SHA_NI
  // SSSE3 and SSE4.1 (leaf 1, ECX bits 9 and 19); BMI2 and SHA (leaf 7,
  // EBX bits 8 and 29).
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Worked out before the next query, which overwrites `c`.
  const bool sse = __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & (1u << 9)) != 0 && (c & (1u << 19)) != 0;
  const bool leaf7 = __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0;
  if (leaf7 && (b & (1u << 8)) != 0) all.push_back({"bmi2", CompressBmi2});
  if (sse && leaf7 && (b & (1u << 29)) != 0) all.push_back({"sha-ni", CompressShaNi});
#endif
  return all;
}

// Kept in a static, so later hashes reuse the pointer without looking at the list.
sha256_internal::Compress Chosen() {
  static const sha256_internal::Compress chosen = sha256_internal::Implementations().back().compress;
  return chosen;
}

}  // namespace

const std::vector<sha256_internal::Implementation>& sha256_internal::Implementations() {
  static const std::vector<Implementation> all = FindImplementations();
  return all;
}

Sha256::Sha256() : Sha256(Chosen()) {}

// Does not check that the processor can run `compress`; the functions listed by Implementations()
// have passed that test.
Sha256::Sha256(sha256_internal::Compress compress)
    : compress_(compress),
      h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// On return fewer than 64 bytes wait in the buffer, which Finish relies on. For pieces of 100 and
// 60 bytes, the first compresses 64 and keeps 36; the second adds 28 to fill a block, compresses
// it and keeps 32.
void Sha256::Update(std::string_view bytes) {
  length_ += bytes.size();
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t n = bytes.size();
  if (used_ > 0) {
    const std::size_t take = std::min(n, buf_.size() - used_);
    std::memcpy(buf_.data() + used_, p, take);
    used_ += take;
    p += take;
    n -= take;
    if (used_ < buf_.size()) return;
    compress_(h_.data(), buf_.data(), 1);
    used_ = 0;
  }
  // Whole blocks straight from the input; the rest waits in the buffer.
  if (const std::size_t blocks = n / 64; blocks > 0) {
    compress_(h_.data(), p, blocks);
    p += blocks * 64;
    n -= blocks * 64;
  }
  if (n > 0) {
    std::memcpy(buf_.data(), p, n);
    used_ = n;
  }
}

// Call once, as the last step: the padding goes into the state and `used_` is left at 64, so
// neither Update nor another Finish may follow.
std::array<std::uint8_t, 32> Sha256::Finish() {
  const std::uint64_t bits = length_ * 8;
  buf_[used_++] = 0x80;
  // The length needs the last 8 bytes of a block. With 55 bytes waiting, the 0x80 makes 56 and all
  // fits; with 56 it makes 57, so this block is filled with zeros and the length goes into
  // another.
  if (used_ > 56) {
    while (used_ < 64) buf_[used_++] = 0;
    compress_(h_.data(), buf_.data(), 1);
    used_ = 0;
  }
  while (used_ < 56) buf_[used_++] = 0;
  // The length in bits, highest byte first.
  for (int i = 7; i >= 0; --i) buf_[used_++] = static_cast<std::uint8_t>(bits >> (8 * i));
  compress_(h_.data(), buf_.data(), 1);
  std::array<std::uint8_t, 32> out{};
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(h_[i] >> (24 - 8 * j));
  }
  return out;
}

std::string HexOf(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // High half first, so 0x0a gives "0a".
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 s;
  s.Update(bytes);
  return HexOf(s.Finish());
}

}  // namespace qelba
