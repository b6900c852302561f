// Lookup of the single-byte character sets by name, and their token-set texts.

#include "kernel/tera/text/tera_charset.h"

#include <cstring>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/text/tera_utf.h"

const char* const tera_charsets[kTeraCharsets + 1] = {
    "ascii",       "cp1250",      "cp1251",      "cp1252",     "cp1253",     "cp1254",
    "cp1255",      "cp1256",      "cp1257",      "cp1258",     "cp437",      "cp737",
    "cp775",       "cp850",       "cp852",       "cp855",      "cp857",      "cp860",
    "cp861",       "cp862",       "cp863",       "cp864",      "cp865",      "cp866",
    "cp869",       "cp874",       "cp932",       "cp936",      "cp949",      "cp950",
    "ebcdic",      "euc-cn",      "euc-jp",      "euc-kr",     "gb1988",     "gb2312",
    "identity",    "iso8859-1",   "iso8859-10",  "iso8859-13", "iso8859-14", "iso8859-15",
    "iso8859-16",  "iso8859-2",   "iso8859-3",   "iso8859-4",  "iso8859-5",  "iso8859-6",
    "iso8859-7",   "iso8859-8",   "iso8859-9",   "jis0201",    "koi8-r",     "koi8-u",
    "macCentEuro", "macCroatian", "macCyrillic", "macGreek",   "macIceland", "macJapan",
    "macRoman",    "macRomania",  "macThai",     "macTurkish", "macUkraine", "shiftjis",
    "symbol",      "tis-620",     nullptr,
};

#define TERA_SETS(X)                                                                               \
  X(ascii), X(cp1250), X(cp1251), X(cp1252), X(cp1253), X(cp1254), X(cp1255), X(cp1256),           \
      X(cp1257), X(cp1258), X(cp437), X(cp737), X(cp775), X(cp850), X(cp852), X(cp855), X(cp857),  \
      X(cp860), X(cp861), X(cp862), X(cp863), X(cp864), X(cp865), X(cp866), X(cp869), X(cp874),    \
      X(cp932), X(cp936), X(cp949), X(cp950), X(ebcdic), X(euc_cn), X(euc_jp), X(euc_kr),          \
      X(gb1988), X(gb2312), X(identity), X(iso8859_1), X(iso8859_10), X(iso8859_13),               \
      X(iso8859_14), X(iso8859_15), X(iso8859_16), X(iso8859_2), X(iso8859_3), X(iso8859_4),       \
      X(iso8859_5), X(iso8859_6), X(iso8859_7), X(iso8859_8), X(iso8859_9), X(jis0201), X(koi8_r), \
      X(koi8_u), X(macCentEuro), X(macCroatian), X(macCyrillic), X(macGreek), X(macIceland),       \
      X(macJapan), X(macRoman), X(macRomania), X(macThai), X(macTurkish), X(macUkraine),           \
      X(shiftjis), X(symbol), X(tis_620)

#define TERA_MAP(set) set##_to_unicode
#define TERA_TYPES(set) set##_types
const int32_t* const tera_uni_maps[kTeraCharsets + 1] = {TERA_SETS(TERA_MAP), nullptr};
const unsigned char* const tera_uni_types[kTeraCharsets + 1] = {TERA_SETS(TERA_TYPES), nullptr};
#undef TERA_MAP
#undef TERA_TYPES
#undef TERA_SETS

namespace {

// Index of `name` in tera_charsets (binary search, the names are sorted bytewise); -1.
int charset_index(const char* name) {
  if (!name) return -1;
  int low = 0, high = kTeraCharsets;
  while (low < high) {
    int mid = (low + high) / 2;
    int c = std::strcmp(tera_charsets[mid], name);
    if (c == 0) return mid;
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return -1;
}

constexpr unsigned char kTokenTypes =
    kTeraTypeLetter | kTeraTypeNumber | kTeraTypeSymbol | kTeraTypeLower;

void put(std::string* out, int32_t code) {
  char buf[4];
  out->append(buf, static_cast<size_t>(TeraUtf::from_uni(static_cast<uint32_t>(code), buf)));
}

}  // namespace

const int32_t* tera_get_charset_map(const char* name) {
  int i = charset_index(name);
  return i < 0 ? nullptr : tera_uni_maps[i];
}

const unsigned char* tera_get_type_map(const char* name) {
  int i = charset_index(name);
  return i < 0 ? nullptr : tera_uni_types[i];
}

const char* const* tera_all_charsets() {
  return tera_charsets;
}

char* TeraUtf::get_tokenset(const char* charset, AceAttach* arena, int first, bool no_identity,
                            bool no_range) {
  const int32_t* map = tera_get_charset_map(charset);
  const unsigned char* types = tera_get_type_map(charset);
  if (!map) {
    AceReporter::use_default()->printf("No such character set: '%s'\n",
                                       charset ? charset : "(null)");
    return ACE_ERROR("tera_get_charset_map(charset)", -1, nullptr);
  }
  if (!arena) return ACE_ERROR("arena", -1, nullptr);
  if (first < 0) first = 0;
  auto qualifies = [&](int b) {
    if (map[b] <= 0) return false;
    if (types && !(types[b] & kTokenTypes)) return false;
    return !(no_identity && map[b] == b);
  };
  std::string out;
  for (int b = first; b < 256; b++) {
    if (!qualifies(b)) continue;
    int last = b;
    if (!no_range) {
      // A run: consecutive bytes whose code points ascend by one, of one type.
      while (last + 1 < 256 && qualifies(last + 1) && map[last + 1] == map[last] + 1 &&
             (!types || types[last + 1] == types[b]))
        last++;
    }
    if (last - b >= 2) {
      put(&out, map[b]);
      out += '-';
      put(&out, map[last]);
    } else {
      for (int k = b; k <= last; k++) put(&out, map[k]);
    }
    b = last;
  }
  return arena->attach(out.data(), static_cast<int64_t>(out.size()));
}
