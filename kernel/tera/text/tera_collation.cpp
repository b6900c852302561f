#include "kernel/tera/text/tera_collation.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "kernel/ace/ace_avl.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_input.h"
#include "kernel/tera/text/tera_charset.h"
#include "kernel/tera/text/tera_transform.h"
#include "kernel/tera/text/tera_utf.h"

namespace {

// Record-base builds create and release collations from several threads.
struct Registry {
  std::mutex mutex;
  StrAvlTree<TeraCollation*> names{nullptr};
};

// Never destroyed: collations held by static objects may be released after exit handlers ran.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

bool starts_with(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// The stem of a collation file as a path inside the resource directory; empty when the stem
// could reach outside it.
std::string collation_path(const std::string& stem) {
  if (stem.empty() || stem.size() > static_cast<size_t>(TeraCollation::kMaxStem)) return {};
  if (stem[0] == '/' || stem.find('\\') != std::string::npos) return {};
  size_t from = 0;
  while (from <= stem.size()) {
    size_t to = stem.find('/', from);
    if (to == std::string::npos) to = stem.size();
    if (stem.compare(from, to - from, "..") == 0) return {};
    from = to + 1;
  }
  const char* dir = TeraTransform::resource_path();
  std::string path = dir && *dir ? std::string(dir) + "/" : std::string();
  return path + stem + ".txt";
}

TeraCollation* make_collation(const char* name) {
  if (!name || !*name || std::strcmp(name, "ascii") == 0) return new TeraAscii;
  if (starts_with(name, "date: ")) return new TeraDate(TeraDate::format_of(name + 6));
  const char* dot = std::strrchr(name, '.');
  if (!dot || std::strpbrk(dot + 1, "/\\")) return nullptr;
  if (starts_with(name, "numeric_en")) return new TeraNumeric('.', ',');
  if (starts_with(name, "numeric_ch")) return new TeraNumeric('.', '\'');
  if (starts_with(name, "numeric_de")) return new TeraNumeric(',', '.');
  if (starts_with(name, "multi_price_en")) return new TeraMultiPrice('.', ',');
  if (starts_with(name, "multi_price_de")) return new TeraMultiPrice(',', '.');
  std::string path = collation_path(std::string(name, dot));
  if (path.empty()) return ACE_ERROR("collation_path(stem)", -1, nullptr);
  auto* uni = new TeraUnicode;
  int rc = uni->load(path.c_str(), dot + 1);
  if (rc < 0) {
    delete uni;
    return ACE_ERROR("uni_coll->load(filename,encoding)", rc, nullptr);
  }
  return uni;
}

// Decodes one UTF-8 character; a malformed byte counts as one character without a code.
int utf8_next(const unsigned char* s, int* length) {
  unsigned c = s[0];
  int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0) {
    *length = 1;
    return -1;
  }
  int code = n == 1 ? c : static_cast<int>(c & (0x7F >> n));
  for (int i = 1; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) {
      *length = i;
      return -1;
    }
    code = (code << 6) | (s[i] & 0x3F);
  }
  *length = n;
  return code;
}

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hexadecimal number at *p; -1 when none stands there.
long read_hex(const char** p) {
  long v = -1;
  for (int d; (d = hex_value(static_cast<unsigned char>(**p))) >= 0; ++*p) {
    v = (v < 0 ? 0 : v) * 16 + d;
    if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
  }
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TeraCollation* TeraCollation::factory(const char* name) {
  if (!name) name = "";
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.mutex);
  auto* node = r.names.insert(*name ? name : "ascii");
  if (!node) return ACE_ERROR("all_collations.insert(name)", -1, nullptr);
  if (node->value) {
    node->value->count.fetch_add(1);
    return node->value;
  }
  TeraCollation* made = make_collation(name);
  if (!made) return nullptr;  // the name stays registered without a collation
  made->name = node->key;
  made->count.store(1);
  node->value = made;
  return made;
}

void TeraCollation::destroy() {
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> hold(r.mutex);
    if (count.fetch_sub(1) != 1) return;
    TeraCollation* old = nullptr;
    r.names.erase(name, &old);
  }
  delete this;
}

// ---------------------------------------------------------------------------------------------

int TeraAscii::compare(const char* a, const char* b, int limit) {
  if (!limit) return std::strcmp(a, b);
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (; *x && *y; ++x, ++y)
    if (*x != *y) return static_cast<int>(*x) - static_cast<int>(*y);
  return 1;
}

int TeraAscii::compare_sort(const char* a, const char* b, int limit) const {
  return compare(a, b, limit);
}

int TeraAscii::compare_limit(const char* a, const char* b, int limit) const {
  return compare(a, b, limit);
}

// ---------------------------------------------------------------------------------------------

int TeraNumeric::count_digits(const char* text) const {
  int n = 0;
  for (; *text && *text != decimal; ++text)
    if (*text != thousands) ++n;
  return n;
}

int TeraNumeric::compare_limit(const char* a, const char* b, int) const {
  if (!*a) return *b ? -1 : 0;
  if (!*b) return 1;
  auto lead = [this](const char* s) {
    while (*s == ' ' || *s == '0' || *s == thousands) ++s;
    return s;
  };
  a = lead(a);
  b = lead(b);
  int diff = count_digits(a) - count_digits(b);
  if (diff) return diff;
  for (;;) {
    while (*a == thousands) ++a;
    while (*b == thousands) ++b;
    bool end_a = !*a || *a == decimal, end_b = !*b || *b == decimal;
    if (end_a || end_b) break;
    if (*a != *b) return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
    ++a, ++b;
  }
  auto zeros = [](const char* s) {
    while (*s == '0') ++s;
    return *s == 0;
  };
  bool has_a = *a == decimal, has_b = *b == decimal;
  if (has_a != has_b) {
    if (has_a) return zeros(a + 1) ? 0 : 1;
    return zeros(b + 1) ? 0 : -1;
  }
  if (!has_a) return 0;
  for (++a, ++b; *a && *b; ++a, ++b)
    if (*a != *b) return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
  return *a ? 1 : *b ? -1 : 0;
}

int TeraNumeric::compare_sort(const char* a, const char* b, int limit) const {
  int rc = compare_limit(a, b, limit);
  return rc ? rc : std::strcmp(a, b);
}

// ---------------------------------------------------------------------------------------------

int TeraMultiPrice::compare_sort(const char* a, const char* b, int limit) const {
  if (!*a) return *b ? -1 : 0;
  if (!*b) return 1;
  for (; *a == *b && *a && *a != separator; ++a, ++b) {
  }
  bool sep_a = *a == separator, sep_b = *b == separator;
  if (sep_a && sep_b) {
    if (limit && !a[1]) return 1;
    int rc = numeric.compare_limit(a + 1, b + 1, 0);
    return rc ? rc : std::strcmp(a + 1, b + 1);
  }
  if (sep_a) return -1;
  if (sep_b) return 1;
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

int TeraMultiPrice::compare_limit(const char* a, const char* b, int limit) const {
  if (!*a) return *b ? -1 : 0;
  if (!*b) return 1;
  for (; *a == *b && *a && *a != separator; ++a, ++b) {
  }
  bool sep_a = *a == separator, sep_b = *b == separator;
  if (sep_a && sep_b) {
    if (limit && !a[1]) return 1;
    return numeric.compare_limit(a + 1, b + 1, 0);
  }
  // A key that ends where the other goes on falls inside its range.
  if (!*a || !*b || sep_b) return sep_b ? 1 : 0;
  if (sep_a) return -1;
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

// ---------------------------------------------------------------------------------------------

int TeraDate::format_of(const char* text) {
  static const char* const formats[][2] = {
      {"yyyy-mm-dd", "yyyy-m-d"},           {"dd.mm.yyyy", "d.m.yyyy"},
      {"dd/mm/yyyy", "d/m/yyyy"},           {"dd month yyyy", "d month yyyy"},
      {"month dd yyyy", "month d yyyy"},    {"dd. month yyyy", "d. month yyyy"},
      {"month ddst yyyy", "month dst yyyy"}};
  for (int i = 0; i < 7; ++i)
    if (std::strcmp(text, formats[i][0]) == 0 || std::strcmp(text, formats[i][1]) == 0) return i;
  return 0;
}

int TeraDate::get_month(const char* w) {
  if (!w[0] || !std::isupper(static_cast<unsigned char>(w[0]))) return 0;
  char second = w[1], third = second ? w[2] : 0;
  switch (w[0]) {
    case 'A':
      return second == 'u' || second == 'U' ? 8 : 4;
    case 'D':
      return 12;
    case 'F':
      return 2;
    case 'J':
      if (third == 'l' || third == 'L') return 7;
      return second == 'u' || second == 'U' ? 6 : 1;
    case 'M':
      return third == 'I' || third == 'i' || third == 'Y' || third == 'y' ? 5 : 3;
    case 'N':
      return 11;
    case 'O':
      return 10;
    case 'S':
      return 9;
    default:
      return 0;
  }
}

int TeraDate::parse_date(const char* text, int* year, int* month, int* day) const {
  *year = *month = *day = 0;
  char word[32] = {};
  char suffix[8] = {};
  switch (format) {
    case 1:
      std::sscanf(text, "%d.%d.%d", day, month, year);
      break;
    case 2:
      std::sscanf(text, "%d/%d/%d", day, month, year);
      break;
    case 3:
      std::sscanf(text, "%d %31s %d", day, word, year);
      *month = get_month(word);
      break;
    case 4:
      std::sscanf(text, "%31s %d %d", word, day, year);
      *month = get_month(word);
      break;
    case 5:
      std::sscanf(text, "%d. %31s %d", day, word, year);
      *month = get_month(word);
      break;
    case 6:
      std::sscanf(text, "%31s %d%7s %d", word, day, suffix, year);
      *month = get_month(word);
      break;
    default:
      std::sscanf(text, "%d-%d-%d", year, month, day);
      break;
  }
  return 0;
}

int TeraDate::compare_limit(const char* a, const char* b, int) const {
  if (!*a && *b) return -1;
  if (*a && !*b) return 1;
  int ya, ma, da, yb, mb, db;
  parse_date(a, &ya, &ma, &da);
  parse_date(b, &yb, &mb, &db);
  if (ya != yb) return ya - yb;
  if (ma != mb) return ma - mb;
  return da - db;
}

int TeraDate::compare_sort(const char* a, const char* b, int limit) const {
  int rc = compare_limit(a, b, limit);
  return rc ? rc : std::strcmp(a, b);
}

// ---------------------------------------------------------------------------------------------

TeraUnicode::CollElem*& TeraUnicode::slot(int code) {
  if (!utf8) return bytes_[code & 0xFF];
  CollElem**& page = pages_[code >> 8];
  if (!page) page = arena_.calloc_array<CollElem*>(256);
  return page[code & 0xFF];
}

const TeraUnicode::CollElem* TeraUnicode::get_ce_list(const char* text, int* length) const {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  *length = 0;
  if (!s || !*s) return nullptr;
  if (!utf8) {
    *length = 1;
    return bytes_[*s];
  }
  int code = utf8_next(s, length);
  if (code < 0 || code >= 0x10000) return nullptr;
  CollElem* const* page = pages_[code >> 8];
  return page ? page[code & 0xFF] : nullptr;
}

const TeraUnicode::CollElem* TeraUnicode::element_at(const char** cursor) const {
  int length;
  const CollElem* e = get_ce_list(*cursor, &length);
  if (e) {
    for (const CollElem* c = e->contraction; c; c = c->contraction)
      if (std::strncmp(*cursor, c->text, static_cast<size_t>(c->length)) == 0) {
        *cursor += c->length;
        return c;
      }
  }
  *cursor += length;
  return e;
}

// One string's weights at one level, an expansion at a time.
struct TeraUnicode::Walk {
  const TeraUnicode* table;
  const char* cursor;
  const CollElem* pending = nullptr;
  int level;

  // The next non-zero weight; -1 at the end of the string.
  int next() {
    for (;;) {
      if (pending) {
        int w = pending->weight[level];
        pending = w ? pending->next : nullptr;
        if (w) return w;
        continue;
      }
      if (!*cursor) return -1;
      pending = table->element_at(&cursor);
    }
  }
};

const TeraUnicode::CollElem* TeraUnicode::get_coll_elem(const char** cursor, int level) const {
  while (**cursor) {
    const CollElem* e = element_at(cursor);
    if (e && e->weight[level]) return e;
  }
  return nullptr;
}

int TeraUnicode::compare_limit(const char* a, const char* b, int limit) const {
  if (!*a) return *b ? -1 : (limit ? 1 : 0);
  if (!*b) return 1;
  for (int level = 0; level < 3; ++level) {
    Walk wa{this, a, nullptr, level}, wb{this, b, nullptr, level};
    for (;;) {
      int x = wa.next(), y = wb.next();
      if (x < 0 && y < 0) break;
      if (y < 0) return 1;
      if (x < 0) return limit ? 1 : -1;
      if (x != y) return x - y;
    }
  }
  return 0;
}

int TeraUnicode::compare_sort(const char* a, const char* b, int limit) const {
  int rc = compare_limit(a, b, limit);
  return rc ? rc : TeraAscii::compare(a, b, limit);
}

int TeraUnicode::readline(const char* line, const int32_t* codepage) {
  const char* p = line;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (!*p || *p == '#' || *p == '@') return 0;
  // The characters: one code point, or a contraction joined by '.'.
  int codes[32];
  int n = 0;
  for (;;) {
    long v = read_hex(&p);
    if (v < 0) return 0;
    if (n == 32) return 0;
    codes[n++] = static_cast<int>(v);
    if (*p != '.') break;
    ++p;
  }
  char text[32 * 4];
  int length = 0;
  for (int i = 0; i < n; ++i) {
    if (codepage) {
      int byte = -1;
      for (int k = 0; k < 256 && byte < 0; ++k)
        if (codepage[k] == codes[i]) byte = k;
      if (byte <= 0) return 0;  // not in the set (NUL cannot be collated)
      codes[i] = byte;
      text[length++] = static_cast<char>(byte);
    } else {
      if (codes[i] <= 0 || codes[i] >= 0x10000) return 0;
      length += TeraUtf::from_uni(static_cast<uint32_t>(codes[i]), text + length);
    }
  }
  p = std::strchr(p, ';');
  if (!p) return 0;
  p = std::strchr(p, '[');
  if (!p) return 0;
  // The weight groups: the first one fills the element, each further one an expansion step.
  CollElem* first = nullptr;
  CollElem* last = nullptr;
  while (p && *p == '[') {
    const char* q = p + 2;
    if (!p[1]) break;
    int w[3];
    bool ok = true;
    for (int k = 0; k < 3 && ok; ++k) {
      long v = read_hex(&q);
      if (v < 0) ok = false;
      w[k] = static_cast<int>(v);
      if (k < 2 && *q) ++q;
    }
    if (!ok) break;
    auto* e = new (&arena_) CollElem;
    if (!first)
      first = e;
    else
      last->next = e;
    std::memcpy(e->weight, w, sizeof w);
    last = e;
    p = std::strpbrk(q, "[#");
    if (p && *p == '#') break;
  }
  if (!first) return 0;
  CollElem*& base = slot(codes[0]);
  if (n == 1) {
    // A character given again keeps its element and its contractions; the weights change.
    first->code = codes[0];
    if (base) first->contraction = base->contraction;
    base = first;
    return 0;
  }
  if (!base) {
    base = new (&arena_) CollElem;
    base->code = codes[0];
  }
  first->code = -1;
  first->length = length;
  first->text = arena_.attach(text, length);
  int chars = n;
  auto chars_of = [this](const CollElem* c) {
    if (!utf8) return c->length;
    int k = 0;
    for (int i = 0; i < c->length; ++i)
      if ((static_cast<unsigned char>(c->text[i]) & 0xC0) != 0x80) ++k;
    return k;
  };
  CollElem** at = &base->contraction;
  while (*at && chars_of(*at) >= chars) at = &(*at)->contraction;
  first->contraction = *at;
  *at = first;
  return 0;
}

int TeraUnicode::load(const char* file, const char* encoding) {
  const int32_t* codepage = nullptr;
  utf8 = true;
  if (std::strcmp(encoding, "utf-8") != 0) {
    codepage = tera_get_charset_map(encoding);
    if (!codepage) return ACE_ERROR("codepage = tera_get_charset_map(page)", -1, -1);
    utf8 = false;
  }
  AceInput input;
  try {
    input.init(file, 100000, 1);
  } catch (const AceException&) {
    return ACE_ERROR("input.init(filename,100000, true)", -1, -1);
  }
  const char* line;
  long long number;
  while (input.read_line(&line, &number) >= 0) readline(line, codepage);
  return 0;
}
