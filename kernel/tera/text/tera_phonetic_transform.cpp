// The phonetic codes.

#include "kernel/tera/text/tera_phonetic_transform.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/tera/text/tera_charset.h"
#include "kernel/tera/text/tera_unimap.h"
#include "kernel/tera/text/tera_utf.h"

namespace {

enum Code { QUORPHONE, SOUNDEX, METAPHONE, SHAPE, KOELNER, kCodes };

constexpr const char* kCodeNames[kCodes] = {"QUORPHONE", "SOUNDEX", "METAPHONE", "SHAPE",
                                            "KOELNER"};

// Letters of one character under a code's map: up to three ASCII characters, "" for none.
struct Letters {
  char text[4] = {0, 0, 0, 0};
};

// A code's letter map over the code points of its input kind (256 for Latin-1, the Basic
// Multilingual Plane for UTF-8; characters beyond have no letters).
struct LetterMap {
  std::vector<Letters> entries;
  const char* of(uint32_t c) const { return c < entries.size() ? entries[c].text : ""; }
};

void set(Letters* l, const char* text) {
  std::strncpy(l->text, text, 3);
  l->text[3] = 0;
}

// The letter of a character that is itself in the code's letter set (with the code's own
// folds), "" otherwise.
std::string direct(int code, bool utf, int32_t c) {
  if (c <= 0) return "";
  switch (code) {
    case QUORPHONE: {
      if (c >= '0' && c <= '9') return std::string(1, static_cast<char>(c));
      static const char* const kFold[] = {"VF", "WF", "JG", "BP", "ZS", "QK",
                                          "XK", "DT", "MN", "UO", "AE", "IE"};
      if (utf && (c == 0x00DF || c == 0x1E9E)) return "S";
      if (c < 'A' || c > 'Z') return "";
      for (const char* f : kFold) {
        if (f[0] == c) return std::string(1, f[1]);
      }
      // C G P F S K T N R E O H L Y stand for themselves.
      if (std::strchr("CGPFSKTNREOHLY", static_cast<int>(c))) {
        return std::string(1, static_cast<char>(c));
      }
      return "";
    }
    case SOUNDEX:
      return c >= 'a' && c <= 'z' ? std::string(1, static_cast<char>(c)) : "";
    case METAPHONE:
      return c >= 'A' && c <= 'Z' ? std::string(1, static_cast<char>(c)) : "";
    case KOELNER:
      return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? std::string(1, static_cast<char>(c))
                                                              : "";
    default:
      return "";
  }
}

// Letters of a character under a code's map: its own letter, else that of its case partner,
// else that of its base letter (the order in which the maps are configured).
std::string letters(int code, bool utf, int32_t c) {
  if (code == KOELNER) {
    static const std::pair<int32_t, const char*> kUmlauts[] = {
        {0x00C4, "AE"}, {0x00D6, "OE"}, {0x00DC, "UE"}, {0x00E4, "AE"},
        {0x00F6, "OE"}, {0x00FC, "UE"}, {0x00DF, "SS"}};
    for (const auto& u : kUmlauts) {
      if (u.first == c) return u.second;
    }
    if (utf && c == 0x1E9E) return "SS";
  }
  auto cased = [&](int32_t x) {
    std::string s = direct(code, utf, x);
    if (s.empty()) {
      int32_t partner = code == SOUNDEX ? tera_uni_to_lower(x) : tera_uni_to_upper(x);
      if (partner != x) s = direct(code, utf, partner);
    }
    return s;
  };
  std::string s = cased(c);
  if (s.empty()) {
    int32_t base = tera_uni_deaccentuate(c);
    if (base != c) s = cased(base);
  }
  return s;
}

// Token sequences of the shape classes, for the characters listed after each.
constexpr const char* kShapes[][2] = {
    {"II", "MWHNUVX"}, {"I", "AJLTY"}, {"O", "CDGQS"}, {"E", "BFKPRZ"}, {"rr", "nuwm"},
    {"r", "rivxz"},    {"o", "aces"},  {"ot", "d"},    {"oy", "gq"},    {"y", "j"},
    {"yo", "p"},       {"to", "b"},    {"t", "fl"},    {"tr", "kh"}};

LetterMap* build_map(int code, bool utf) {
  auto map = std::make_unique<LetterMap>();
  map->entries.resize(code == SHAPE ? 128 : (utf ? 0x10000 : 256));
  if (code == SHAPE) {
    // Every ASCII character stands for itself, the letters for their stroke classes.
    for (int c = 1; c < 128; c++) map->entries[c].text[0] = static_cast<char>(c);
    for (const auto& shape : kShapes) {
      for (const char* p = shape[1]; *p; p++) set(&map->entries[static_cast<int>(*p)], shape[0]);
    }
    return map.release();
  }
  const int32_t* latin1 = utf ? nullptr : tera_get_charset_map("iso8859-1");
  for (size_t i = 1; i < map->entries.size(); i++) {
    int32_t c = latin1 ? latin1[i] : static_cast<int32_t>(i);
    set(&map->entries[i], letters(code, utf, c).c_str());
  }
  return map.release();
}

// One lazily built map per code and input kind, published once built; a build that throws
// publishes nothing and the next call tries again. The holder deletes the maps at exit.
struct MapHolder {
  std::atomic<const LetterMap*> maps[kCodes][2] = {};
  std::mutex locks[kCodes][2];
  ~MapHolder() {
    for (auto& row : maps) {
      for (auto& m : row) delete m.load();
    }
  }
};

MapHolder& holder() {
  static MapHolder h;
  return h;
}

const LetterMap& map_of(int code, bool utf) {
  MapHolder& h = holder();
  std::atomic<const LetterMap*>& slot = h.maps[code][utf];
  const LetterMap* map = slot.load(std::memory_order_acquire);
  if (map) return *map;
  std::lock_guard<std::mutex> lock(h.locks[code][utf]);
  map = slot.load(std::memory_order_relaxed);
  if (!map) {
    map = build_map(code, utf);
    slot.store(map, std::memory_order_release);
  }
  return *map;
}

// Byte length of the character at `p` (1 for 8-bit input), 0 at the end or at a malformed
// UTF-8 character, which ends the text as the tokeniser ends it.
int char_len(const char* p, bool utf) {
  if (!*p) return 0;
  if (!utf) return 1;
  unsigned char lead = static_cast<unsigned char>(*p);
  int n = TeraUtf::char_size(lead);
  if (n == 1 && lead >= 0x80) return 0;
  for (int i = 1; i < n; i++) {
    if (!TeraUtf::is_continue(static_cast<unsigned char>(p[i]))) return 0;
  }
  return n;
}

// The letters of a word under a code's map, character by character.
std::string to_letters(const std::string& word, int code, bool utf) {
  const LetterMap& map = map_of(code, utf);
  std::string out;
  const char* p = word.c_str();
  for (int n; (n = char_len(p, utf)) > 0; p += n) {
    uint32_t c = static_cast<unsigned char>(*p);
    if (utf) TeraUtf::to_uni(&c, p);
    out += map.of(c);
  }
  return out;
}

// The text without the wildcard characters: "*" and "]" dropped, a set "[...]" replaced by its
// first member.
std::string remove_wildcards(const char* text, bool utf) {
  std::string out;
  const char* p = text;
  for (int n; (n = char_len(p, utf)) > 0;) {
    if (*p == '*' || *p == ']') {
      p++;
      continue;
    }
    if (*p != '[') {
      out.append(p, static_cast<size_t>(n));
      p += n;
      continue;
    }
    p++;
    while (*p == '[') p++;
    if (*p == ']') {
      p++;
      continue;
    }
    if (*p != '*') {
      int m = char_len(p, utf);
      if (m == 0) break;
      out.append(p, static_cast<size_t>(m));
      p += m;
    }
    // The rest of the set, up to and including its "]"; an open set runs to the end.
    while (*p && *p != ']') p++;
    if (*p == ']') p++;
  }
  if (utf && *p) out.append(p);  // a malformed tail is left for the letter reading to end
  return out;
}

// The house code.
std::string quorphone(const std::string& letters) {
  static const char* const kDigits[] = {"SELO", "ONE", "TFO",   "FLE", "FOL",
                                        "FEFE", "SEK", "SEFEN", "EKT", "NENE"};
  std::string out;
  char pending = 0;
  auto flush = [&] {
    if (pending) out += pending;
    pending = 0;
  };
  auto take = [&](char x) {
    if (x == pending) return;
    flush();
    pending = x;
  };
  for (char t : letters) {
    if (t >= '0' && t <= '9') {
      flush();
      std::string word = kDigits[t - '0'];
      out.append(word, 0, word.size() - 1);
      pending = word.back();
      continue;
    }
    switch (t) {
      case 'H':
        if (!pending) {
          pending = 'K';
        } else if (pending == 'P' || pending == 'T') {
          pending = 'F';
        }
        break;
      case 'S':
        if (pending == 'K' || pending == 'T') {
          pending = 'S';
        } else {
          take('S');
        }
        break;
      case 'Y':
        if (pending == 'E' || pending == 'O') {
          pending = 'E';
        } else {
          take('E');
        }
        break;
      case 'O':
        if (pending == 'E') {
          pending = 'O';
        } else {
          take('O');
        }
        break;
      case 'E':
        if (pending != 'O') take('E');
        break;
      case 'C':
        if (pending != 'S') take('K');
        break;
      case 'G':
        if (pending != 'N') take('K');
        break;
      case 'R':
        if (pending != 'K') take('L');
        break;
      default:
        take(t);
    }
  }
  flush();
  return out;
}

// Soundex digits of a to z; 0 for the vowels, ' ' for the letters without a digit.
constexpr char kSoundex[] = "0123012 02245501262301 2 2";

std::string soundex(const std::string& letters) {
  if (letters.empty()) return "";
  std::string out(1, letters[0]);
  char last = kSoundex[letters[0] - 'a'];
  for (size_t i = 1; i < letters.size() && out.size() < 4; i++) {
    char d = kSoundex[letters[i] - 'a'];
    if (d == ' ') continue;
    if (d == '0') {
      last = 0;
    } else if (d != last) {
      out += d;
      last = d;
    }
  }
  out.resize(4, '0');
  return out;
}

bool is_vowel(char c) {
  return c && std::strchr("AEIOU", c);
}
bool is_front(char c) {
  return c && std::strchr("EIY", c);
}

// The code as it grows: a letter is not put twice in a row, unless a vowel between the two
// cleared `last`.
struct MetaphoneCode {
  std::string out;
  char last = 0;
  void put(char c) {
    if (c != last) out += c;
    last = c;
  }
};

// The first letters that code otherwise at the start of a word; where the coding goes on.
size_t metaphone_start(const std::string& w, MetaphoneCode* code) {
  const char c0 = w[0], c1 = w.size() > 1 ? w[1] : '\0';
  if (c0 == 'A' && c1 == 'E') {
    code->put('E');
    return 2;
  }
  if (c0 == 'A') {
    code->put('A');
    return 1;
  }
  if ((c0 == 'G' || c0 == 'K' || c0 == 'P') && c1 == 'N') {
    code->put('N');
    return 2;
  }
  if (c0 == 'W' && (c1 == 'R' || c1 == 'H')) {
    code->put(c1);
    return 2;
  }
  if (c0 == 'X') {
    code->put('S');
    return 1;
  }
  if (is_vowel(c0)) {
    code->put(c0);
    return 1;
  }
  return 0;
}

// The letter C before `nx` and `a`; the letters it takes.
size_t metaphone_c(char nx, char a, MetaphoneCode* code) {
  if (nx == 'H') {
    code->put('X');
    return 2;
  }
  if (nx == 'I') {
    code->put(a == 'A' ? 'X' : 'S');
    return 2;
  }
  if (nx == 'E' || nx == 'Y') {
    code->put('S');
    return 2;
  }
  code->put('K');
  return nx == 'K' ? 2 : 1;
}

// The letter G: silent before N, J before a front vowel, K otherwise (GH only before a vowel
// or at the end, GG once).
size_t metaphone_g(char nx, char a, MetaphoneCode* code) {
  if (nx == 'N') return 1;
  if (is_front(nx)) {
    code->put('J');
  } else if (nx == 'H') {
    if (!a || is_vowel(a)) code->put('K');
  } else {
    code->put('K');
    if (nx == 'G') return 2;
  }
  return 1;
}

// The letters S and T: SIA/SIO/TIA/TIO and SH as X, SCH as SK, TCH as X, TH as 0.
size_t metaphone_s_t(char c, char nx, char a, MetaphoneCode* code) {
  if (nx == 'I' && (a == 'A' || a == 'O')) {
    code->put('X');
    return 2;
  }
  if (nx == 'C' && a == 'H') {
    if (c == 'S') {
      code->put('S');
      code->put('K');
    } else {
      code->put('X');
    }
    return 3;
  }
  if (nx == 'H') {
    code->put(c == 'S' ? 'X' : '0');
    return 2;
  }
  code->put(c);
  return 1;
}

// The letter w[i] inside the word; the letters it takes.
size_t metaphone_letter(const std::string& w, size_t i, MetaphoneCode* code) {
  const size_t n = w.size();
  auto at = [&](size_t k) { return k < n ? w[k] : '\0'; };
  const char c = w[i], nx = at(i + 1), a = at(i + 2);
  switch (c) {
    case 'A':
    case 'E':
    case 'I':
    case 'O':
    case 'U':
      if (nx == 'H' && !is_vowel(a)) return 2;
      code->last = 0;
      return 1;
    case 'C':
      return metaphone_c(nx, a, code);
    case 'D':
      if (nx == 'G' && is_front(a)) {
        code->put('J');
        return 3;
      }
      code->put('T');
      return 1;
    case 'G':
      return metaphone_g(nx, a, code);
    case 'M':
      code->put('M');
      return nx == 'B' && i + 2 == n ? 2 : 1;
    case 'P':
      code->put(nx == 'H' ? 'F' : 'P');
      return nx == 'H' ? 2 : 1;
    case 'Q':
      code->put('K');
      return 1;
    case 'S':
    case 'T':
      return metaphone_s_t(c, nx, a, code);
    case 'V':
      code->put('F');
      return 1;
    case 'W':
    case 'Y':
      if (!is_vowel(nx)) return 1;
      code->put(c);
      return 2;
    case 'X':
      code->put('K');
      code->put('S');
      return 1;
    case 'Z':
      code->put('S');
      return 1;
    default:
      code->put(c);
      return 1;
  }
}

std::string metaphone(const std::string& w) {
  MetaphoneCode code;
  if (w.empty()) return code.out;
  for (size_t i = metaphone_start(w, &code); i < w.size();) i += metaphone_letter(w, i, &code);
  return code.out;
}

// The German digit words, spelt as the letters they are coded from.
constexpr const char* kGermanDigits[] = {"NULL", "EINS",  "ZWEI",   "DREI", "VIER",
                                         "FUNF", "SECHS", "SIEBEN", "ACHT", "NEUN"};

std::string koelner(const std::string& letters) {
  std::string s;
  for (char t : letters) {
    if (t >= '0' && t <= '9') {
      s += kGermanDigits[t - '0'];
    } else {
      s += t;
    }
  }
  std::string out;
  char last = 0;
  auto put = [&](char code) {
    if (code == '0') {
      if (out.empty()) out += code;
    } else if (code != last) {
      out += code;
    }
    last = code;
  };
  auto in = [](char c, const char* set) { return c && std::strchr(set, c); };
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i], nx = i + 1 < s.size() ? s[i + 1] : '\0', prev = i ? s[i - 1] : '\0';
    if (in(c, "AEIJOUY")) {
      put('0');
    } else if (c == 'B') {
      put('1');
    } else if (c == 'P') {
      put(nx == 'H' ? '3' : '1');
    } else if (c == 'D' || c == 'T') {
      put(in(nx, "CSZ") ? '8' : '2');
    } else if (in(c, "FVW")) {
      put('3');
    } else if (in(c, "GKQ")) {
      put('4');
    } else if (c == 'L') {
      put('5');
    } else if (c == 'M' || c == 'N') {
      put('6');
    } else if (c == 'R') {
      put('7');
    } else if (c == 'S' || c == 'Z') {
      put('8');
    } else if (c == 'C') {
      bool hard = i == 0 ? in(nx, "AHKLOQRUX") : in(nx, "AHKOQUX") && !in(prev, "SZ");
      put(hard ? '4' : '8');
    } else if (c == 'X') {
      if (last != '4') put('4');
      put('8');
    }
  }
  return out;
}

std::string code_word(const std::string& word, int code, bool utf) {
  if (word.empty()) return "";
  switch (code) {
    case QUORPHONE:
      return quorphone(to_letters(word, code, utf));
    case SOUNDEX:
      return soundex(to_letters(word, code, utf));
    case METAPHONE:
      return metaphone(to_letters(word, code, utf));
    case KOELNER:
      return koelner(to_letters(word, code, utf));
    default: {
      // Characters above ASCII carry no shape.
      std::string ascii;
      for (char c : word) {
        if (static_cast<unsigned char>(c) < 128) ascii += c;
      }
      return to_letters(ascii, SHAPE, false);
    }
  }
}

}  // namespace

int PhoneTransform::magic() const {
  static const int tag = magic_number("FONEX");
  return tag;
}

std::string PhoneTransform::names() const {
  std::string out;
  for (int code = 0; code < kCodes; code++)
    out += (code ? ", " : "") + std::string(kCodeNames[code]);
  return out;
}

TeraTransform* PhoneTransform::make(const char* name, const char* encoding) {
  if (!name) return new PhoneTransform(QUORPHONE_8);
  const bool utf = !encoding || std::strcmp(encoding, "utf-8") == 0;
  for (int code = 0; code < kCodes; code++) {
    if (std::strcmp(name, kCodeNames[code]) == 0) return new PhoneTransform(2 * code + utf);
  }
  return nullptr;
}

int PhoneTransform::save(AceFile* file) const {
  file->put_int(variant_);
  return 0;
}

int PhoneTransform::read(AceFile* file) {
  int variant = file->get_int();
  if (variant < 0 || variant >= kVariants) {
    return ace_error(__FILE__, __LINE__, "variant < kVariants", variant, -1);
  }
  variant_ = variant;
  return 0;
}

char* PhoneTransform::code(const char* text, AceAttach* arena) const {
  if (!text) return nullptr;
  const int code = variant_ / 2;
  const bool utf = variant_ % 2 == 1;
  std::string plain = std::strpbrk(text, "*[]") ? remove_wildcards(text, utf) : text;
  std::string out;
  size_t from = 0;
  for (;;) {
    size_t blank = plain.find(' ', from);
    out += code_word(plain.substr(from, blank - from), code, utf);
    if (blank == std::string::npos) break;
    out += ' ';
    from = blank + 1;
  }
  return arena->attach(out.data(), static_cast<int64_t>(out.size()));
}
