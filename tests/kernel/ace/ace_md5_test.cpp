/*
 * Checks MD5 against known digests and then checks its parts: feeding in pieces, the carry of the
 * byte count, the clearing of the context and the block function. A digest needs MD5_Init, any
 * number of MD5_Update calls and one MD5_Final, in that order; MD5_from_string does it in one call
 * and puts the hex text in an arena.
 */
#include "kernel/ace/ace_md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"

namespace {

std::string hex_of(const unsigned char* digest) {
  // 32 digits and a terminator. Each snprintf writes two digits and a NUL, which the next one
  // overwrites.
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
  return hex;
}

std::string repeated(const char* piece, int times) {
  std::string out;
  while (times-- > 0) out += piece;
  return out;
}

// Feeds the listed pieces in order and whatever is left in one last update, so an empty list
// hashes the text in one go. The pieces must not add up to more than the text.
std::string digest_in_pieces(const std::string& text, const std::vector<size_t>& pieces) {
  MD5_CTX ctx;
  MD5_Init(&ctx);
  size_t at = 0;
  for (size_t n : pieces) {
    MD5_Update(&ctx, text.data() + at, n);
    at += n;
  }
  MD5_Update(&ctx, text.data() + at, text.size() - at);
  unsigned char digest[16];
  MD5_Final(digest, &ctx);
  return hex_of(digest);
}

}  // namespace

TEST(AceMd5, KnownDigests) {
  struct Case {
    std::string text;
    const char* hex;
  };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {repeated("1234567890", 8), "57EDF4A22BE3C955AC49DA2E2107B67A"},
      {"The quick brown fox jumps over the lazy dog", "9E107D9D372BB6826BD81D3542A419D6"},
      // 55 bytes pad within one block, 56 need a second, 64 fill one exactly.
      {std::string(55, 'a'), "EF1772B6DFF9A122358552954AD0DF65"},
      {std::string(56, 'a'), "3B0C8AC703F828B04C6C197006D17218"},
      {std::string(64, 'a'), "014842D480B571495A4A0363793F7367"},
  };
  AceAttach arena;
  for (const auto& c : cases)
    EXPECT_STREQ(MD5_from_string(c.text.c_str(), &arena), c.hex) << c.text;
  EXPECT_EQ(MD5_from_string(nullptr, &arena), nullptr);
}

TEST(AceMd5, MillionBytes) {
  std::string text(1000000, 'a');
  EXPECT_EQ(digest_in_pieces(text, {}), "7707D6AE4E027C70EEA2A935C2296F21");
}

TEST(AceMd5, PiecewiseFeedingEqualsOneShot) {
  std::mt19937 rng(9);
  for (int round = 0; round < 300; ++round) {
    std::string text(rng() % 400, '\0');
    for (auto& ch : text) ch = static_cast<char>(rng());
    std::vector<size_t> pieces;
    for (size_t left = text.size(); left > 0;) {
      // A piece has 0 to 129 bytes and never more than is left, so the rounds cover empty updates,
      // partly filled blocks and pieces that span two block boundaries.
      size_t n = rng() % (left + 1) % 130;
      pieces.push_back(n);
      left -= n;
    }
    AceAttach arena;
    std::string once = digest_in_pieces(text, {});
    ASSERT_EQ(digest_in_pieces(text, pieces), once) << "round " << round;
    // MD5_from_string takes a C string and would stop at the first NUL, so it is compared only on
    // texts without one.
    if (text.find('\0') == std::string::npos) {
      ASSERT_EQ(MD5_from_string(text.c_str(), &arena), once);
    }
  }
}

TEST(AceMd5, ByteCountCarriesIntoTheHighWord) {
  // The low count wraps at 2^29 bytes; the bit length in the padding must still be right.
  MD5_CTX ctx;
  MD5_Init(&ctx);
  // This is a multiple of 64, so no partial block is pending. Adding 64 gives 0x20000000 = 2^29,
  // which leaves 0 in lo and carries 1 into hi.
  ctx.lo = 0x1FFFFFC0;  // as after 2^29 - 64 bytes
  std::string block(64, 'x');
  MD5_Update(&ctx, block.data(), 64);
  EXPECT_EQ(ctx.lo, 0u);
  EXPECT_EQ(ctx.hi, 1u);
  MD5_Update(&ctx, block.data(), 10);
  EXPECT_EQ(ctx.lo, 10u);
  EXPECT_EQ(ctx.hi, 1u);
}

TEST(AceMd5, FinalClearsTheContext) {
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, "some bytes", 10);
  unsigned char digest[16];
  MD5_Final(digest, &ctx);
  MD5_CTX zero;
  std::memset(&zero, 0, sizeof zero);
  // Comparing the whole struct also covers the buffered input, not just the counters and the
  // state.
  EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
}

TEST(AceMd5, BodyConsumesWholeBlocks) {
  MD5_CTX ctx;
  MD5_Init(&ctx);
  unsigned char data[128] = {};
  // The result points just past the last byte consumed, so a size of 0 gives back the start.
  EXPECT_EQ(body(&ctx, data, 128), data + 128);
  EXPECT_EQ(body(&ctx, data, 0), data);
}
