#pragma once
// MD5 digests of byte streams. A persisted-object file keeps a running digest of what it
// writes; configuration texts are fingerprinted with the upper-case hex of MD5_from_string.
// A context belongs to one thread; nothing is shared.

#include <cstdint>

class AceAttach;

struct MD5_CTX {
  uint32_t lo;  // bytes fed so far, modulo 2^29
  uint32_t hi;  // bytes fed so far, divided by 2^29
  uint32_t a, b, c, d;
  unsigned char buffer[64];  // the pending bytes of the incomplete block
  uint32_t block[16];        // the block being compressed, as little-endian words
};

void MD5_Init(MD5_CTX* ctx);
void MD5_Update(MD5_CTX* ctx, const void* data, unsigned long size);
// Pads, writes the 16-byte digest to `result` and clears the whole context to zero bytes.
void MD5_Final(unsigned char* result, MD5_CTX* ctx);
// Compresses size / 64 whole blocks (size a multiple of 64); points behind the last byte.
const void* body(MD5_CTX* ctx, const void* data, unsigned long size);
// The digest of the bytes of `text` as 32 upper-case hex digits in `arena`; null for null.
[[nodiscard]] char* MD5_from_string(const char* text, AceAttach* arena);
