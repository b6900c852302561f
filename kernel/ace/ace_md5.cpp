/*
 * Computes MD5 digests incrementally. The context carries the chaining state, the byte count and
 * up to 63 pending bytes from one update to the next; whole blocks are compressed as soon as they
 * are complete. A digest needs one init, any number of updates and one final call, which pads the
 * rest and leaves the context zeroed, so it must be initialised again before reuse.
 */
#include "kernel/ace/ace_md5.h"

#include <cstdio>
#include <cstring>

#include "kernel/ace/ace_attach.h"

namespace {

// floor(|sin(i + 1)| * 2^32), the additive constant of step i.
constexpr uint32_t kSine[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391};

// Rotation amounts, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// `n` must lie between 1 and 31, as a shift by 32 is undefined; the amounts in `kShift` run from 4
// to 23.
inline uint32_t rotl(uint32_t x, int n) {
  return x << n | x >> (32 - n);
}

// Assembling the word from bytes works at any alignment and on any byte order. The casts come
// before the shifts so that a high byte shifted by 24 cannot overflow a signed int.
inline uint32_t load_le(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void store_le(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

void MD5_Init(MD5_CTX* ctx) {
  ctx->a = 0x67452301;
  ctx->b = 0xEFCDAB89;
  ctx->c = 0x98BADCFE;
  ctx->d = 0x10325476;
  ctx->lo = 0;
  ctx->hi = 0;
}

const void* body(MD5_CTX* ctx, const void* data, unsigned long size) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t a = ctx->a, b = ctx->b, c = ctx->c, d = ctx->d;
  uint32_t* x = ctx->block;
  for (unsigned long blocks = size / 64; blocks > 0; --blocks, p += 64) {
    for (int i = 0; i < 16; ++i) x[i] = load_le(p + 4 * i);
    // The state before the block is kept because it is added back after the 64 steps.
    uint32_t sa = a, sb = b, sc = c, sd = d;
    for (int i = 0; i < 64; ++i) {
      int round = i / 16;
      uint32_t f;
      int g;
      switch (round) {
        case 0:
          f = (b & c) | (~b & d);
          g = i;
          break;
        case 1:
          f = (b & d) | (c & ~d);
          // Each round reads all 16 words in its own order: in this one, step 16 takes word 81 %
          // 16 = 1 and step 17 takes word 86 % 16 = 6.
          g = (5 * i + 1) % 16;
          break;
        case 2:
          f = b ^ c ^ d;
          g = (3 * i + 5) % 16;
          break;
        default:
          f = c ^ (b | ~d);
          g = (7 * i) % 16;
      }
      // The four words move round by one place. `b` is updated after its old value went to `c`,
      // and `a` last, because the sum still needs the old `a`.
      uint32_t t = d;
      d = c;
      c = b;
      b = b + rotl(a + f + kSine[i] + x[g], kShift[round][i % 4]);
      a = t;
    }
    a += sa;
    b += sb;
    c += sc;
    d += sd;
  }
  ctx->a = a;
  ctx->b = b;
  ctx->c = c;
  ctx->d = d;
  return p;
}

void MD5_Update(MD5_CTX* ctx, const void* data, unsigned long size) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t saved = ctx->lo;
  ctx->lo = (saved + static_cast<uint32_t>(size)) & 0x1FFFFFFF;
  // A sum below the old count means that it wrapped at 2^29: from 0x1FFFFFF0, 32 more bytes give
  // 0x10 and carry one into `hi`. Whole multiples of 2^29 in `size` are added separately.
  if (ctx->lo < saved) ++ctx->hi;
  ctx->hi += static_cast<uint32_t>(size >> 29);

  unsigned long used = saved & 0x3F;
  if (used) {
    unsigned long room = 64 - used;
    // Too little to complete the block: the bytes join the pending ones and nothing is compressed
    // yet.
    if (size < room) {
      std::memcpy(ctx->buffer + used, p, size);
      return;
    }
    std::memcpy(ctx->buffer + used, p, room);
    p += room;
    size -= room;
    body(ctx, ctx->buffer, 64);
  }
  if (size >= 64) {
    // Whole blocks are compressed straight from the caller's data, without a copy through the
    // buffer. The mask rounds down, so 150 bytes give 128 here and leave 22 pending.
    p = static_cast<const unsigned char*>(body(ctx, p, size & ~0x3FUL));
    size &= 0x3F;
  }
  std::memcpy(ctx->buffer, p, size);
}

void MD5_Final(unsigned char* result, MD5_CTX* ctx) {
  unsigned long used = ctx->lo & 0x3F;
  // There is always room for this byte, since updates leave at most 63 pending.
  ctx->buffer[used++] = 0x80;
  // The bit length needs the last 8 bytes of a block: pad into a second one when short.
  if (64 - used < 8) {
    // With 59 pending bytes, `used` is now 60 and 4 bytes remain: they are zeroed, the block is
    // compressed, and the length goes into a block of its own.
    std::memset(ctx->buffer + used, 0, 64 - used);
    body(ctx, ctx->buffer, 64);
    used = 0;
  }
  std::memset(ctx->buffer + used, 0, 56 - used);
  // `lo` is below 2^29, so its bit count fits 32 bits. `hi` counts units of 2^29 bytes, which are
  // 2^32 bits, and so is the upper length word as it stands.
  store_le(ctx->buffer + 56, ctx->lo << 3);
  store_le(ctx->buffer + 60, ctx->hi);
  body(ctx, ctx->buffer, 64);
  store_le(result, ctx->a);
  store_le(result + 4, ctx->b);
  store_le(result + 8, ctx->c);
  store_le(result + 12, ctx->d);
  std::memset(ctx, 0, sizeof *ctx);
}

char* MD5_from_string(const char* text, AceAttach* arena) {
  if (!text) return nullptr;
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, text, std::strlen(text));
  unsigned char digest[16];
  MD5_Final(digest, &ctx);
  char* hex = static_cast<char*>(arena->alloc(33));
  // Each call writes two digits and a NUL that the next call overwrites; the last NUL lands in
  // byte 33.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
  return hex;
}
