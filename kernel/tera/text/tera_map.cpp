/*
 * Turns text into token strings and back through two 256-entry tables and an index for characters
 * beyond them. A byte is looked up in token_map; an entry with the lead marker sends the whole
 * UTF-8 character through map_unicode, where a slot of uni_index selects the value in the same
 * slot of uni_tokens. The conversions put a TeraScan on the stack, which hands out one token per
 * call and parks the other tokens of a character in pending. token_list leads back from a token to
 * its canonical character. read_block takes the parts in the order save wrote them and checks the
 * codes before it returns.
 */
#include "kernel/tera/text/tera_map.h"

#include <cstring>
#include <string>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/text/tera_map_config.h"
#include "kernel/tera/text/tera_token.h"
#include "kernel/tera/text/tera_utf.h"

namespace {

using uchar = unsigned char;

// Appends the character `code` as the printed form writes it: one byte below 128 or in maps
// without Unicode mappings, UTF-8 otherwise.
void append_char(std::string* out, uint32_t code, bool unicode) {
  // Without Unicode mappings a code is a plain byte value: 0xE4 goes out as that one byte, and
  // with them as the two bytes C3 A4.
  if (code < 128 || !unicode) {
    out->push_back(static_cast<char>(code));
    return;
  }
  char buf[4];
  out->append(buf, static_cast<size_t>(TeraUtf::from_uni(code, buf)));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TeraMap: life

TeraMap::TeraMap() = default;

TeraMap::TeraMap(bool no_space) {
  num_tokens = 256;
  for (int b = 0; b < 256; ++b) token_map[b] = token_list[b] = static_cast<uint32_t>(b);
  // With entry 0 the blank is skipped by every scan. num_tokens stays 256 because the other bytes
  // keep their own values as tokens, up to 255.
  if (no_space)
    token_map[static_cast<unsigned char>(' ')] = token_list[static_cast<unsigned char>(' ')] = 0;
}

TeraMap::TeraMap(const TeraMap* other) {
  if (other) {
    copy(other);
  } else {
    num_tokens = 256;
    for (int b = 0; b < 256; ++b) token_map[b] = token_list[b] = static_cast<uint32_t>(b);
  }
}

TeraMap::TeraMap(const TeraMapConfig* config) {
  if (config) config->compile_map(this);
}

TeraMap::~TeraMap() {
  clean();
}

const TeraMap* TeraMap::get_ident_map() {
  static const TeraMap map(false);
  return &map;
}

const TeraMap* TeraMap::get_nospace_map() {
  static const TeraMap map(true);
  return &map;
}

int TeraMap::copy(const TeraMap* other) {
  // clean would free the Unicode part before it could be copied, so a copy onto itself must stop
  // here.
  if (other == this) return 0;
  clean();
  if (!other) return 0;
  num_tokens = other->num_tokens;
  memcpy(token_map, other->token_map, sizeof token_map);
  memcpy(token_list, other->token_list, sizeof token_list);
  // uni_tokens runs parallel to the index, so it is copied with exactly the slot count that the
  // index reports.
  int slots = uni_index.copy(other->uni_index);
  if (slots > 0) uni_tokens.assign(other->uni_tokens, slots);
  return 0;
}

int TeraMap::clean() {
  uni_tokens.reset();
  uni_index.clean();
  num_tokens = 1;
  return 0;
}

void TeraMap::reset() {
  clean();
  num_tokens = 0;
  memset(token_map, 0, sizeof token_map);
  memset(token_list, 0, sizeof token_list);
}

// Works in two passes over the same codes: the first counts them into the index and checks their
// order, the second inserts them and stores each value at the slot the insertion returns. The
// value array can be sized only between the two, when prepare has fixed the number of slots.
int TeraMap::set_uni_mappings(int n, const uint32_t* codes, const uint32_t* values) {
  uni_tokens.reset();
  uni_index.clean();
  for (int i = 0; i < n; ++i) {
    if (uni_index.in_order_count(codes[i]) < 0) {
      // The half-counted index is dropped, so a refused call leaves the map without Unicode
      // mappings; the earlier ones are already gone.
      uni_index.clean();
      return -1;
    }
  }
  int slots = uni_index.prepare();
  if (slots > 0) uni_tokens.allocate(slots, true);
  for (int i = 0; i < n; ++i) {
    int slot = uni_index.in_order_insert(codes[i]);
    if (slot >= 0 && slot < slots) uni_tokens[slot] = values[i];
  }
  uni_index.finish();
  return 0;
}

// ---------------------------------------------------------------------------------------------
// TeraMap: lookup

uint32_t TeraMap::map_any_char(uint32_t code) const {
  // Codes 128 to 255 are bytes in a map without Unicode mappings, but code points once there are
  // some: 0xE4 then goes to the index, since token_map[0xE4] describes a UTF-8 lead byte.
  if (code < 128 || (code < 256 && !has_uni_mappings())) return token_map[code];
  return map_unicode(code);
}

uint32_t TeraMap::get_uni_mapping(uint32_t code) const {
  // Looks at the first UTF-8 byte as a scan would: 0xE4 starts with C3, so token_map[0xC3] decides
  // whether the character is looked up whole or takes the entry of that byte.
  uint32_t e = token_map[TeraUtf::get_first(code) & 0xFF];
  return e == kUnicodeLead ? map_unicode(code) : e;
}

int TeraMap::token2utf(int token, char* out) const {
  return TeraUtf::from_uni(token_list[token & 0xFF], out);
}

int TeraMap::get_unmapped() const {
  for (int b = 32; b <= 126; ++b)
    if (b != '|' && token_map[b] == 0) return b;
  return -1;
}

bool TeraMap::is_utf8() const {
  if (has_uni_mappings()) return true;
  for (int b = 0xC0; b < 256; ++b)
    if (token_map[b] == kUnicodeLead) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// TeraMap: conversions

unsigned char* TeraMap::convert(const char* text, bool no_glob, AceAttach* arena) const {
  if (!text) return nullptr;
  TeraScan scan(this, text, no_glob);
  return scan.convert(arena);
}

int TeraMap::convert(const char* text, unsigned char* buffer, int n, bool no_glob) const {
  if (!buffer || n < 1) return 0;
  int count = 0;
  if (text) {
    TeraScan scan(this, text, no_glob);
    int t;
    // The room is tested before the token is fetched, and one byte stays free for the terminator:
    // n = 4 stores at most three tokens, n = 1 just the terminator.
    while (count < n - 1 && (t = scan.get_next_token(false)) != 0)
      buffer[count++] = static_cast<uchar>(t);
  }
  buffer[count] = 0;
  return count;
}

char* TeraMap::convert_reverse(const unsigned char* tokens, AceAttach* arena) const {
  if (!tokens) return nullptr;
  return write_reverse(tokens, static_cast<char*>(arena->alloc(reverse_size(tokens))));
}

// Must count exactly what write_reverse writes, because convert_reverse allocates by this number.
// Both skip tokens without canonical character and both choose between one byte and UTF-8 by
// has_uni_mappings.
int64_t TeraMap::reverse_size(const unsigned char* tokens) const {
  if (!tokens) return 0;
  bool unicode = has_uni_mappings();
  int64_t size = 1;
  for (const uchar* p = tokens; *p; ++p) {
    uint32_t c = token_list[*p];
    if (c) size += unicode ? TeraUtf::uni_size(c) : 1;
  }
  return size;
}

char* TeraMap::write_reverse(const unsigned char* tokens, char* out) const {
  if (!tokens || !out) return nullptr;
  bool unicode = has_uni_mappings();
  char* w = out;
  for (const uchar* p = tokens; *p; ++p) {
    uint32_t c = token_list[*p];
    if (!c) continue;  // a token without canonical character would end the text
    if (unicode)
      w += TeraUtf::from_uni(c, w);
    else
      *w++ = static_cast<char>(c);
  }
  *w = 0;
  return out;
}

char* TeraMap::normalize(const char* text, bool no_glob, AceAttach* arena) const {
  if (!text) return nullptr;
  if (!has_uni_mappings()) {
    unsigned char* tokens = TeraScan(this, text, no_glob).convert(arena);
    // A token without canonical character would end the text early: drop it.
    uchar* w = tokens;
    // Compacts in place: each token yields at most one byte, so w cannot overtake p and no second
    // buffer is needed.
    for (const uchar* p = tokens; *p; ++p)
      if (const uint32_t c = token_list[*p]) *w++ = static_cast<uchar>(c);
    *w = 0;
    return reinterpret_cast<char*>(tokens);
  }
  TeraScan scan(this, text, no_glob);
  int64_t size = 1;
  for (int t; (t = scan.get_next_token(false)) != 0;)
    if (token_list[t]) size += TeraUtf::uni_size(token_list[t]);
  scan.rewind();
  // The first pass has already reported a malformed character. rewind leaves quiet alone, so the
  // second pass over the same text stays silent and stops at the same place.
  scan.quiet = true;
  char* out = static_cast<char*>(arena->alloc(size));
  char* w = out;
  for (int t; (t = scan.get_next_token(false)) != 0;)
    if (token_list[t]) w += TeraUtf::from_uni(token_list[t], w);
  *w = 0;
  return out;
}

// Compares each character with the canonical character of its token. If 'a' is folded onto the
// token of 'A', "a" fails and "A" passes. An empty text passes, a null one does not.
bool TeraMap::is_normalized(const char* text) const {
  if (!text) return false;
  bool unicode = has_uni_mappings();
  TeraScan scan(this, text, false);
  scan.quiet = true;
  const char* p = text;
  try {
    while (*p) {
      uint32_t c = static_cast<uchar>(*p);
      int len = 1;
      if (unicode) len = TeraUtf::to_uni(&c, p);
      int t = scan.get_next_token(false);
      // get_next_token skips characters without token, so t may belong to a later character. The
      // cursor test below catches that when both happen to have the same canonical character.
      if (t == 0 || token_list[t] != c) return false;
      // The token must come from this very character and be its only one.
      if (scan.cursor != p + len || scan.pending) return false;
      p += len;
    }
  } catch (const AceException&) {
    return false;
  }
  return scan.get_next_token(false) == 0;
}

int TeraMap::tok_len(const char* text, bool no_glob) const {
  if (!text) return 0;
  return TeraScan(this, text, no_glob).tok_len();
}

int TeraMap::alt_len(const char* text, bool no_glob) const {
  if (!text) return 0;
  return TeraScan(this, text, no_glob).alt_len();
}

int TeraMap::print(AceReporter* reporter) const {
  AceReporter* out = AceReporter::of(reporter);
  bool unicode = has_uni_mappings();
  out->printf("NUM_TOKEN\t%d\n", num_tokens);
  if (num_tokens >= 1) {
    std::string line = "TOKENS\t{";
    for (int t = 1; t < 256; ++t)
      if (token_list[t] > 0) append_char(&line, token_list[t], unicode);
    line += "}\n";
    out->print(line.c_str());
  }
  // The canonical characters of a packed token sequence (form 2 only; else empty).
  auto joined = [&](uint32_t e) {
    std::string s;
    // Special characters and the Unicode lead marker have a zero low byte; the empty string makes
    // the callers leave out their line.
    if (!(e & 0xFF)) return s;
    for (; e; e >>= 8)
      if (token_list[e & 0xFF]) append_char(&s, token_list[e & 0xFF], unicode);
    return s;
  };
  for (int b = 1; b < 256; ++b) {
    uint32_t e = token_map[b];
    // A byte that is the canonical character of its own single token already appears in the TOKENS
    // line. With 'A' as token 1, 'A' is left out and 'a' mapped to 1 is printed.
    if (e == 0 || (e <= 0xFF && token_list[e] == static_cast<uint32_t>(b))) continue;
    std::string to = joined(e);
    if (to.empty()) continue;
    if (b >= 128 && unicode) {
      char buf[5] = {};
      TeraUtf::from_uni(static_cast<uint32_t>(b), buf);
      out->printf("MAPPING\t'%s' to '%s'\n", buf, to.c_str());
    } else {
      out->printf("MAPPING\t'%c' to '%s'\n", b, to.c_str());
    }
  }
  for (int slot = 0; slot < uni_index.size(); ++slot) {
    uint32_t e = uni_tokens[slot];
    uint32_t code = uni_index.get_orig(slot);
    if (e == 0 || code == 0 || code == static_cast<uint32_t>(-1)) continue;
    if (e <= 0xFF && token_list[e] == code) continue;
    char buf[5] = {};
    TeraUtf::from_uni(code, buf);
    out->printf("MAPPING\t'%s' to '%s'\n", buf, joined(e).c_str());
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// TeraMap: the persisted block

int TeraMap::save(AceFile* file) const {
  // read_block relies on this order. The index comes before uni_tokens because its size tells how
  // many values follow.
  file->mem_open("Character Mapping");
  file->put_int(num_tokens);
  file->mem_point("Token Map");
  file->write(sizeof token_map, token_map, 8);
  file->mem_point("List of Tokens");
  file->write(sizeof token_list, token_list, 8);
  file->mem_point("Unicode mappings");
  uni_index.save(file);
  if (uni_index.size() > 0) file->write(uni_index.size() * 4ll, uni_tokens, 8);
  file->mem_close();
  return 0;
}

int TeraMap::read(AceFile* file) {
  try {
    return read_block(file);
  } catch (...) {
    // After a mapped load fails the mapping goes away: nothing may point into it.
    reset();
    throw;
  }
}

int TeraMap::read_block(AceFile* file) {
  clean();
  num_tokens = file->get_int();
  if (file->copy(sizeof token_map, token_map, 8) < 0 ||
      file->copy(sizeof token_list, token_list, 8) < 0)
    throw AceException("Cannot read expected number of bytes from file.");
  uni_index.read(file);  // throws for a corrupt block
  int slots = uni_index.size();
  if (uni_tokens.read(file, slots) < 0)
    throw AceException("Cannot read expected number of bytes from file.");
  // Token codes from a file index per-token tables of the map's users: every code must lie
  // below num_tokens or be a reserved one, and the terminator must map to nothing.
  auto valid = [&](uint32_t packed) {
    // Checks the packed codes one byte at a time. With num_tokens 27 the codes 1 to 26 and 250 to
    // 255 pass, while 30 makes the whole entry fail.
    for (; packed; packed >>= 8) {
      uint32_t t = packed & 0xFF;
      if (t && static_cast<int32_t>(t) >= num_tokens && t < 250) return false;
    }
    return true;
  };
  bool ok = num_tokens >= 0 && num_tokens <= 256 && token_map[0] == 0;
  for (int b = 1; ok && b < 256; ++b) {
    uint32_t e = token_map[b];
    if ((e & 0xFFFF) == 0) continue;  // no token, or a Unicode lead byte
    // Tokens are checked; a special character keeps its reserved code in b1.
    ok = (e & 0xFF) ? valid(e) : ((e >> 8) & 0xFF) >= 250;
  }
  for (int slot = 0; ok && slot < slots; ++slot) {
    uint32_t v = uni_tokens[slot];
    // An empty slot may hold 0. Any other value needs a token in its low byte; the form of a
    // special character is accepted in the byte table but not here.
    ok = v == 0 || ((v & 0xFF) && valid(v));
  }
  if (!ok) throw AceException("Corrupt character map", "%d tokens", num_tokens);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// TeraScan

TeraScan::TeraScan(const TeraMap* map, const char* text, bool no_glob)
    : map(map), start(text), cursor(text), no_glob(no_glob) {
  if (!map) throw AceException("no map specified!");
  // An empty text stands in for null, so the scan can read *cursor without a test and ends at
  // once.
  if (!text) start = cursor = "";
}

// Brings back the state of a new scan, also after a malformed character, but leaves quiet as it
// is: the two-pass conversions set it for their second pass.
int TeraScan::rewind() {
  cursor = start;
  pending = 0;
  in_group = false;
  stopped = false;
  return 0;
}

int TeraScan::unget(int token) {
  if ((token & 0xFF) == 0 || (pending & 0xFF000000u)) return -1;
  // The new token becomes the low byte and so comes out first: pending 0x05 after unget(7) is
  // 0x0507, which gives 7 and then 5. A used top byte would be shifted out, hence the refusal
  // above.
  pending = (pending << 8) | static_cast<uint32_t>(token & 0xFF);
  return 0;
}

// Looks at the bytes from `from` up to but not including the cursor, whether or not they gave a
// token.
int TeraScan::check_skipped(char c, const char* from) const {
  for (const char* p = from; p < cursor; ++p)
    if (*p == c) return 1;
  return 0;
}

int TeraScan::next_token(bool warn) {
  if (pending) {
    // Inside a group the further tokens of one character would read as further members, so the
    // caller can ask for a warning.
    if (warn && in_group)
      AceReporter::use_default()->printf(
          "Character from local alternative expands to multiple tokens\n");
    int t = static_cast<int>(pending & 0xFF);
    pending >>= 8;
    return t;
  }
  return read_token(warn);
}

// Decodes the Unicode character at the cursor and returns its first token (0 for none, the
// cursor then behind it). A malformed character stops the scan: -1.
int TeraScan::lead_token() {
  uint32_t code;
  int len;
  try {
    len = TeraUtf::to_uni(&code, cursor);
  } catch (const AceException& e) {
    if (!quiet) e.print(AceReporter::use_default());
    // The cursor stays on the bad character. Without this flag the next call would decode and
    // report it again; rewind clears it.
    stopped = true;
    return -1;
  }
  cursor += len;
  uint32_t v = map->map_unicode(code);
  pending = v >> 8;
  return static_cast<int>(v & 0xFF);
}

// Steps over bytes without token until a token, a special code that counts or the end turns up. An
// entry has four forms, tested in this order: tokens in the low byte, 0, the lead marker with both
// low bytes 0, and a special code in the second byte, as in 0xFA00 for code 250.
int TeraScan::read_token(bool warn) {
  if (stopped) return 0;
  const uint32_t* table = map->token_map;
  for (;;) {
    uchar b = static_cast<uchar>(*cursor);
    uint32_t e = table[b];
    if (e & 0xFF) {
      ++cursor;
      pending = e >> 8;
      return static_cast<int>(e & 0xFF);
    }
    if (e == 0) {
      if (b == 0) return 0;
      ++cursor;
      continue;
    }
    uint32_t s = (e >> 8) & 0xFF;
    if (s == 0) {
      int t = lead_token();
      if (t < 0) return 0;
      if (t) return t;
      continue;
    }
    ++cursor;
    // Tokens in the two upper bytes follow the special code. They are queued before the code is
    // judged, so they come out even when the code itself is dropped.
    pending = e >> 16;
    if (!no_glob) {
      if (s == TeraToken::kAltOpen) {
        // A second opening inside a group falls through and is dropped, and so is a closing
        // outside one below. Groups therefore do not nest in the token string.
        if (!in_group) {
          in_group = true;
          return static_cast<int>(s);
        }
      } else if (s == TeraToken::kAltClose) {
        if (in_group) {
          in_group = false;
          return static_cast<int>(s);
        }
      } else {
        return static_cast<int>(s);
      }
    }
    // The character's special meaning is dropped; tokens it leaves pending still come.
    if (pending) return get_next_token(warn);
  }
}

const char* TeraScan::skip_no_token() {
  // With tokens pending the cursor is already behind their character, so moving on would pass over
  // tokens still to be delivered.
  if (pending || stopped) return cursor;
  const uint32_t* table = map->token_map;
  for (;;) {
    uchar b = static_cast<uchar>(*cursor);
    uint32_t e = table[b];
    if (b == 0 || (e & 0xFF)) return cursor;
    if (e == 0) {
      ++cursor;
      continue;
    }
    if ((e >> 8) & 0xFF) {
      // A special character yields a token unless no_glob is set, so here the walk ends in front
      // of it.
      if (!no_glob) return cursor;
      ++cursor;
      continue;
    }
    const char* at = cursor;
    int t = lead_token();
    if (t < 0) return cursor;
    if (t) {
      // Has a token: stay in front of it.
      cursor = at;
      // lead_token has queued the further tokens of this character. They must go, because the next
      // read decodes the character again from `at` and would otherwise deliver them first.
      pending = 0;
      return cursor;
    }
  }
}

unsigned char* TeraScan::convert(AceAttach* arena) {
  int64_t n = 0;
  while (get_next_token(false)) ++n;
  rewind();
  // A malformed character was reported by the count pass.
  bool was_quiet = quiet;
  quiet = true;
  uchar* out = static_cast<uchar*>(arena->alloc(n + 1));
  int64_t i = 0;
  // Tokens are written up to the counted n, which leaves the last byte of the allocation for the
  // terminator. Warnings are asked for in this pass and not in the count, so each comes once.
  for (int t; i < n && (t = get_next_token(true)) != 0;) out[i++] = static_cast<uchar>(t);
  out[i] = 0;
  quiet = was_quiet;
  return out;
}

int TeraScan::tok_len() {
  int n = 0;
  while (get_next_token(false)) ++n;
  rewind();
  return n;
}

// The caller's buffer needs one byte more than there are tokens. Tokens of one character share an
// offset: if a two-byte character gives two tokens at the start of the text, both offsets are 2.
// The scan is not rewound.
int TeraScan::convert_off(unsigned char* buffer, int* offsets) {
  int n = 0;
  for (int t; (t = get_next_token(true)) != 0; ++n) {
    buffer[n] = static_cast<uchar>(t);
    if (offsets) offsets[n] = static_cast<int>(cursor - start);
  }
  buffer[n] = 0;
  return n;
}

int TeraScan::alt_len() {
  int bytes = 0;
  // The count is added to the variable without no_glob, so it must start at 0 although the result
  // is not used.
  return alt_len(&bytes);
}

// Counts tokens and positions in one walk: "a[bc]d" with a token for each letter has six tokens,
// the brackets included, but three positions. A special code outside a group that is not a bracket
// counts as one position. The text is rewound before the result is judged, also when it is -1.
int TeraScan::alt_len(int* bytes) {
  int tokens = 0, positions = 0, members = 0;
  bool open = false, bad = false;
  for (int t; (t = get_next_token(false)) != 0;) {
    ++tokens;
    if (no_glob) continue;
    if (t == TeraToken::kAltOpen) {
      open = true;
      members = 0;
    } else if (t == TeraToken::kAltClose) {
      // "[]" has no member that could match. The walk goes on and the failure is reported after
      // the rewind.
      if (members == 0) bad = true;
      open = false;
      ++positions;
    } else if (open) {
      ++members;
    } else {
      ++positions;
    }
  }
  rewind();
  if (no_glob) {
    if (bytes) *bytes = tokens;
    return tokens;
  }
  if (bad || open) return -1;
  if (bytes) *bytes += tokens;
  return positions;
}
