#include "kernel/tera/text/tera_base.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_str.h"
#include "kernel/ace/ace_strbuild.h"
#include "kernel/tera/text/tera_utf.h"

namespace {

using uchar = unsigned char;

// One character of a set text at `*cursor`, escapes resolved; the cursor moves past it.
int read_set_char(const char** cursor) {
  const char* p = *cursor;
  int c = static_cast<uchar>(*p++);
  if (c == '\\' && *p) {
    c = static_cast<uchar>(*p++);
    switch (c) {
      case 'a':
        c = 7;
        break;
      case 'b':
        c = 8;
        break;
      case 'f':
        c = 12;
        break;
      case 'n':
        c = 10;
        break;
      case 'r':
        c = 13;
        break;
      case 't':
        c = 9;
        break;
      case 'v':
        c = 11;
        break;
      case 'x': {
        int v = 0;
        while (num_from_hex(*p) >= 0) v = (v * 16 + num_from_hex(*p++)) & 0xFF;
        c = v;
        break;
      }
      default:
        if (c >= '0' && c <= '7') {
          int v = c - '0';
          for (int k = 0; k < 2 && *p >= '0' && *p <= '7'; ++k) v = v * 8 + (*p++ - '0');
          c = v & 0xFF;
        }
    }
  }
  *cursor = p;
  return c;
}

}  // namespace

int tera_expand_set(const char* set, std::string* out) {
  out->clear();
  const char* p = set;
  while (*p) {
    int c = read_set_char(&p);
    if (c > 127) break;
    if (*p == '-' && p[1]) {
      const char* q = p + 1;
      int end = read_set_char(&q);
      if (end > 127) {
        out->push_back(static_cast<char>(c));
        break;
      }
      if (end < c) return -1;
      for (int k = c; k <= end; ++k) out->push_back(static_cast<char>(k));
      p = q;
      continue;
    }
    out->push_back(static_cast<char>(c));
  }
  return static_cast<int>(out->size());
}

namespace {

void warn_remap(int c, int target) {
  AceReporter::use_default()->printf("'%c' => '%c', maps a valid token\n", c, target);
}

struct AccentRow {
  char target;
  const char* bytes;  // ranges as pairs of first and last byte
};
// Windows-1252 accented letters onto their base letters, in the order they are applied.
const AccentRow kAccentRows[] = {
    {'A', "\xC0\xC5"},
    {'C', "\xC7\xC7"},
    {'E', "\xC8\xCB"},
    {'I', "\xCC\xCF"},
    {'D', "\xD0\xD0"},
    {'N', "\xD1\xD1"},
    {'O', "\xD2\xD6\xD8\xD8"},
    {'U', "\xD9\xDC"},
    {'Y', "\x9F\x9F\xDD\xDD"},
    {'P', "\xDE\xDE"},
    {'S', "\x8A\x8A"},
    {'Z', "\x8E\x8E"},
    {'a', "\xE0\xE6"},
    {'c', "\xE7\xE7"},
    {'e', "\xE8\xEB"},
    {'i', "\xEC\xEF"},
    {'d', "\xF0\xF0"},
    {'n', "\xF1\xF1"},
    {'o', "\x9C\x9C\xF8\xF8\xF2\xF6"},
    {'u', "\xF9\xFC"},
    {'y', "\xFD\xFD\xFF\xFF"},
    {'p', "\xFE\xFE"},
    {'s', "\xDF\xDF"},
    {'s', "\x9A\x9A"},
    {'z', "\x9E\x9E"},
    {'f', "\x83\x83"},
    {'c', "\xA9\xA9"},
    {'R', "\xAE\xAE"},
    {' ', "\xA0\xA0"},
};

constexpr char kB64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct B64Table {
  uchar value[256];
};
constexpr B64Table kB64Decode = [] {
  B64Table t{};
  for (auto& v : t.value) v = 0xFF;
  for (int i = 0; i < 64; ++i) t.value[static_cast<uchar>(kB64Alphabet[i])] = static_cast<uchar>(i);
  return t;
}();

}  // namespace

int tera_token_map(const char* set, uchar* table) {
  memset(table, 0, 256);
  std::string chars;
  int num_tokens;
  if ((num_tokens = tera_expand_set(set ? set : "", &chars)) < 0)
    return ace_error(__FILE__, __LINE__, "num_tokens = strset(string,set)", num_tokens, -1);
  for (char ch : chars) {
    uchar c = static_cast<uchar>(ch);
    if (table[c]) return -1;
    table[c] = c;
  }
  return num_tokens;
}

int tera_map_set(uchar* table, const char* target, const char* set) {
  if (!target || !*target) return -1;
  const char* cursor = target;
  int t = read_set_char(&cursor);
  std::string chars;
  if (tera_expand_set(set ? set : "", &chars) < 0) return -1;
  uchar entry = table[t];
  for (char ch : chars) {
    uchar c = static_cast<uchar>(ch);
    if (table[c]) warn_remap(c, t);
    table[c] = entry;
  }
  return static_cast<int>(chars.size());
}

int tera_map_upper(uchar* table) {
  for (int b = 1; b < 256; ++b) {
    int u = toupper(b);
    if (u != b && u >= 0 && u < 256) table[b] = table[u];
  }
  return 0;
}

int tera_map_lower(uchar* table) {
  for (int b = 1; b < 256; ++b) {
    int l = tolower(b);
    if (l != b && l >= 0 && l < 256) table[b] = table[l];
  }
  return 0;
}

int tera_map_iso_accents(uchar* table) {
  for (const AccentRow& row : kAccentRows) {
    uchar entry = table[static_cast<uchar>(row.target)];
    for (const char* r = row.bytes; *r; r += 2) {
      for (int b = static_cast<uchar>(r[0]); b <= static_cast<uchar>(r[1]); ++b) {
        if (table[b]) warn_remap(b, row.target);
        table[b] = entry;
      }
    }
  }
  return 0;
}

int tera_real_len(const char* pattern, int* offsets) {
  if (!pattern) return -1;
  int n = 0;
  const char* p = pattern;
  while (*p) {
    if (offsets) offsets[n] = static_cast<int>(p - pattern);
    if (*p == '[') {
      const char* q = p + 1;
      if (*q == ']') return -1;
      while (*q && *q != ']') ++q;
      if (!*q) return -1;
      p = q + 1;
    } else {
      ++p;
    }
    ++n;
  }
  if (offsets) offsets[n] = static_cast<int>(p - pattern);
  return n;
}

int tera_decompose(const char* text, char** parts, int n, char sep, bool lead, bool trail,
                   bool quotes, AceAttach* arena) {
  if (!text || !parts || n <= 0) return 0;
  enum { kBetween, kPart, kQuoted } state = kBetween;
  int count = 0;
  const char* start = text;
  auto emit = [&](const char* end) {
    if (end - start >= 1) parts[count++] = strembed(start, end - start, sep, lead, trail, arena);
    return count >= n;
  };
  const char* p = text;
  for (; *p; ++p) {
    char c = *p;
    switch (state) {
      case kBetween:
        if (quotes && c == '"') {
          state = kQuoted;
          start = p + 1;
        } else if (c != sep) {
          state = kPart;
          start = p;
        }
        break;
      case kPart:
        if (c == sep) {
          state = kBetween;
          if (emit(p)) return count;
        } else if (quotes && c == '"') {
          if (emit(p)) return count;
          state = kQuoted;
          start = p + 1;
        }
        break;
      case kQuoted:
        if (c == '"') {
          state = kBetween;
          if (emit(p)) return count;
        }
        break;
    }
  }
  if (state != kBetween) emit(p);
  return count;
}

char** tera_partition(const char* text, int* count, const char* seps, int min_len, bool count_chars,
                      AceAttach* arena) {
  if (count) *count = 0;
  if (!text || !count || !seps) return nullptr;
  int64_t s = 0;
  for (const uchar* p = reinterpret_cast<const uchar*>(text); *p; ++p)
    if (seps[*p]) ++s;
  if (s == 0) return nullptr;
  char** out = arena->alloc_array<char*>(s * (s - 1) / 2 + 2 * s + 1);
  struct Word {
    int offset, length;
  };
  std::vector<Word> words;
  const char* start;
  const char* next = text;
  int len;
  while (next && (len = strsep(next, seps, &start, &next)) > 0)
    words.push_back({static_cast<int>(start - text), len});
  int nw = static_cast<int>(words.size());
  int kept = 0;
  for (int k = 0; k < nw; ++k) {
    for (int m = k; m < nw; ++m) {
      if (k == 0 && m == nw - 1) continue;  // the whole text
      int from = words[k].offset;
      int bytes = words[m].offset + words[m].length - from;
      int size = bytes;
      if (count_chars) {
        std::string run(text + from, static_cast<size_t>(bytes));
        size = TeraUtf::length(run.c_str());
      }
      if (size < min_len) continue;
      out[kept++] = arena->attach(text + from, bytes);
    }
  }
  *count = kept;
  return out;
}

int tera_accept(const char* text, int flags) {
  if (!text) return 0;
  size_t len = strlen(text);
  if ((flags & 1) && len > 32) return 0;
  if (flags & 4) {
    size_t repeats = 0;
    for (size_t i = 1; i < len; ++i)
      if (text[i] == text[i - 1]) ++repeats;
    if (repeats > len / 2) return 0;
  }
  return 1;
}

uint32_t tera_rand(uint32_t n) {
  uint32_t r1 = static_cast<uint32_t>(rand());
  uint32_t r2 = static_cast<uint32_t>(rand());
  uint32_t r3 = static_cast<uint32_t>(rand());
  uint32_t v = ((r1 >> 4) & 0x7FF) | (((r2 >> 4) & 0x7FF) << 11) | (((r3 >> 4) & 0x3FF) << 22);
  return n ? v % n : v;
}

int tera_shuffle(unsigned int* array, int n) {
  if (!array) return n;
  for (int i = n; i >= 2; --i) {
    uint32_t j = tera_rand(static_cast<uint32_t>(i));
    unsigned int t = array[i - 1];
    array[i - 1] = array[j];
    array[j] = t;
  }
  return n;
}

int num_from_hex(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char hex_from_num(int n) {
  return "0123456789abcdef"[n & 15];
}

int tera_b64_encode(int n, const uchar* bytes, char* output) {
  if (n <= 0) return 0;
  int w = 0;
  int i = 0;
  for (; i + 2 < n; i += 3) {
    uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    output[w++] = kB64Alphabet[(v >> 18) & 63];
    output[w++] = kB64Alphabet[(v >> 12) & 63];
    output[w++] = kB64Alphabet[(v >> 6) & 63];
    output[w++] = kB64Alphabet[v & 63];
  }
  if (i < n) {
    uint32_t v = bytes[i] << 16;
    if (i + 1 < n) v |= bytes[i + 1] << 8;
    output[w++] = kB64Alphabet[(v >> 18) & 63];
    output[w++] = kB64Alphabet[(v >> 12) & 63];
    output[w++] = i + 1 < n ? kB64Alphabet[(v >> 6) & 63] : '=';
    output[w++] = '=';
  }
  return w;
}

int tera_b64_decode(const char* text, uchar* output) {
  int n = 0;
  auto done = [&](int rc) {
    output[n] = 0;
    return rc;
  };
  if (!text) return done(0);
  const uchar* p = reinterpret_cast<const uchar*>(text);
  const uchar* dec = kB64Decode.value;
  while (*p) {
    uchar c0 = p[0], c1 = c0 ? p[1] : 0, c2 = c1 ? p[2] : 0, c3 = c2 ? p[3] : 0;
    if (!c3) return done(-1);  // group cut short by the end of the text
    if (c0 == '=' || c1 == '=' || (c2 == '=' && c3 != '=')) return done(-1);
    uchar v0 = dec[c0], v1 = dec[c1];
    if (v0 == 0xFF || v1 == 0xFF) return done(-1);
    output[n++] = static_cast<uchar>((v0 << 2) | (v1 >> 4));
    if (c2 == '=') break;
    uchar v2 = dec[c2];
    if (v2 == 0xFF) return done(-1);
    output[n++] = static_cast<uchar>((v1 << 4) | (v2 >> 2));
    if (c3 == '=') break;
    uchar v3 = dec[c3];
    if (v3 == 0xFF) return done(-1);
    output[n++] = static_cast<uchar>((v2 << 6) | v3);
    p += 4;
  }
  return done(n);
}
