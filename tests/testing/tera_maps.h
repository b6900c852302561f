#pragma once
// Small character maps for tests, filled directly: the 26 letters (upper case folded onto lower
// case) with the specials "?", "[", "]" and "*", and a UTF-8 variant with a few Unicode
// mappings.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/tera/text/tera_map.h"
#include "testing/succeeded.h"

namespace tera_test {

// Letters a..z as tokens 1..26 (canonical characters from `first`, 'a' or 'A'), both cases
// mapped; '?' 250, '[' 251, ']' 252, '*' 255; every other byte without token.
inline std::unique_ptr<TeraMap> letters_map(char first = 'a') {
  auto map = std::make_unique<TeraMap>();
  map->num_tokens = 27;
  for (int i = 0; i < 26; ++i) {
    map->token_map['a' + i] = map->token_map['A' + i] = static_cast<uint32_t>(i + 1);
    map->token_list[i + 1] = static_cast<uint32_t>(first + i);
  }
  const struct {
    char c;
    int code;
  } specials[] = {{'?', 250}, {'[', 251}, {']', 252}, {'*', 255}};
  for (const auto& s : specials) {
    map->token_map[static_cast<unsigned char>(s.c)] = static_cast<uint32_t>(s.code) << 8;
    map->token_list[s.code] = static_cast<uint32_t>(s.c);
  }
  return map;
}

// Packs up to four tokens into one entry, first token lowest.
inline uint32_t pack(std::initializer_list<int> tokens) {
  uint32_t v = 0;
  int shift = 0;
  for (int t : tokens) {
    v |= static_cast<uint32_t>(t) << shift;
    shift += 8;
  }
  return v;
}

// The letters map read as UTF-8: 'ü' and 'é' fold onto u and e, 'ß' gives s s, U+20000 is token
// 27 of its own, U+4E00 has no token; lead bytes 0xC3, 0xE4 and 0xF0 carry the marker.
inline std::unique_ptr<TeraMap> utf8_map() {
  auto map = letters_map();
  map->num_tokens = 28;
  map->token_list[27] = 0x20000;
  for (int b : {0xC3, 0xE4, 0xF0}) map->token_map[b] = TeraMap::kUnicodeLead;
  const uint32_t codes[] = {0xDF, 0xE9, 0xFC, 0x4E00, 0x20000};
  const uint32_t values[] = {pack({19, 19}), pack({5}), pack({21}), 0, pack({27})};
  EXPECT_SETUP(map->set_uni_mappings(5, codes, values));
  return map;
}

// The letters map with "|" as the word separator 253 and, with `blank`, the blank as token 27.
inline std::unique_ptr<TeraMap> phrase_map(bool blank) {
  auto map = letters_map();
  map->token_map[static_cast<unsigned char>('|')] = 253u << 8;
  map->token_list[253] = '|';
  if (blank) {
    map->token_map[static_cast<unsigned char>(' ')] = 27;
    map->token_list[27] = ' ';
    map->num_tokens = 28;
  }
  return map;
}

inline std::vector<int> tokens_of(const unsigned char* s) {
  std::vector<int> out;
  if (s)
    while (*s) out.push_back(*s++);
  return out;
}

}  // namespace tera_test
