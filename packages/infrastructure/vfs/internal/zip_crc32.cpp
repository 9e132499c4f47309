#include "infrastructure/vfs/internal/zip_crc32.hpp"

#include <immintrin.h>
#include <libdeflate.h>

#include <array>

namespace tolvane::infrastructure::vfs::internal {
namespace {

// Folding a 128-bit block of the message forward by D bits multiplies its two 64-bit halves by
// x^(D+31) and x^(D-33) modulo the polynomial, in the bit-reflected form the CRC uses.
constexpr std::uint64_t kPolynomial = 0x104C11DB7;

constexpr std::uint32_t x_pow_mod(unsigned n) {
  std::uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r >> 32) r ^= kPolynomial;
  }
  return static_cast<std::uint32_t>(r);
}

constexpr std::uint32_t reflect(std::uint32_t v) {
  std::uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
  return r;
}

struct FoldConstants {
  std::uint64_t low;   // multiplies the low 64 bits (the higher-degree terms)
  std::uint64_t high;  // multiplies the high 64 bits
};

constexpr FoldConstants fold_by(unsigned bits) {
  return {reflect(x_pow_mod(bits + 31)), reflect(x_pow_mod(bits - 33))};
}

constexpr FoldConstants kFold2048 = fold_by(2048);  // the next 256-byte step, same lane
constexpr FoldConstants kFold512 = fold_by(512);    // one 64-byte register further
constexpr FoldConstants kFold128 = fold_by(128);    // one 16-byte lane further
static_assert(fold_by(128).low == 0xae689191 && fold_by(128).high == 0xccaa009e);

constexpr std::size_t kStep = 256;
constexpr std::size_t kMinFolded = 1024;

#if defined(__x86_64__)
#define TOLVANE_CRC_TARGET __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul")))

TOLVANE_CRC_TARGET inline __m512i fold512(__m512i acc, __m512i k, __m512i data) {
  // Three-way XOR of both products and the data in one instruction.
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00),
                                   _mm512_clmulepi64_epi128(acc, k, 0x11), data, 0x96);
}

// Both constants in every lane. Built without the intrinsics that start from an undefined
// register, which GCC 12 warns about inside its own headers.
TOLVANE_CRC_TARGET inline __m512i repeat(FoldConstants k) {
  const auto lo = static_cast<long long>(k.low);
  const auto hi = static_cast<long long>(k.high);
  return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

TOLVANE_CRC_TARGET inline __m128i fold128(__m128i acc, __m128i k, __m128i data) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11)), data);
}

// The CRC of `n` bytes (a multiple of kStep, at least kStep) continued from `crc`.
TOLVANE_CRC_TARGET std::uint32_t crc32_folded(const std::uint8_t* p, std::size_t n,
                                              std::uint32_t crc) {
  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(kFold128.high), static_cast<long long>(kFold128.low));
  const __m512i k512 = repeat(kFold512);
  const __m512i k2048 = repeat(kFold2048);
  // The register's start value enters as an XOR into the first four message bytes.
  const __m512i start = _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, static_cast<long long>(~crc));
  __m512i a0 = _mm512_xor_si512(_mm512_loadu_si512(p), start);
  __m512i a1 = _mm512_loadu_si512(p + 64);
  __m512i a2 = _mm512_loadu_si512(p + 128);
  __m512i a3 = _mm512_loadu_si512(p + 192);
  for (std::size_t at = kStep; at < n; at += kStep) {
    a0 = fold512(a0, k2048, _mm512_loadu_si512(p + at));
    a1 = fold512(a1, k2048, _mm512_loadu_si512(p + at + 64));
    a2 = fold512(a2, k2048, _mm512_loadu_si512(p + at + 128));
    a3 = fold512(a3, k2048, _mm512_loadu_si512(p + at + 192));
  }
  a1 = fold512(a0, k512, a1);
  a2 = fold512(a1, k512, a2);
  a3 = fold512(a2, k512, a3);
  alignas(64) __m128i lanes[4];
  _mm512_store_si512(lanes, a3);
  __m128i v = lanes[0];
  v = fold128(v, k128, lanes[1]);
  v = fold128(v, k128, lanes[2]);
  v = fold128(v, k128, lanes[3]);
  // What is left has the CRC of the whole: that of these 16 bytes with a zero register.
  alignas(16) std::array<std::uint8_t, 16> rest;
  _mm_store_si128(reinterpret_cast<__m128i*>(rest.data()), v);
  return static_cast<std::uint32_t>(libdeflate_crc32(0xFFFFFFFFu, rest.data(), rest.size()));
}

bool has_folding() {
  static const bool supported =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("pclmul");
  return supported;
}
#endif

}  // namespace

std::uint32_t zip_crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) noexcept {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
#if defined(__x86_64__)
  if (n >= kMinFolded && has_folding()) {
    const std::size_t folded = n - n % kStep;
    crc = crc32_folded(p, folded, crc);
    p += folded;
    n -= folded;
  }
#endif
  return static_cast<std::uint32_t>(libdeflate_crc32(crc, p, n));
}

}  // namespace tolvane::infrastructure::vfs::internal
