// The pinyin transform and its table lookup.

#include "kernel/tera/text/tera_pinyin_transform.h"

#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/tera/text/tera_utf.h"

const ConvertMap* ConvertMap::find(int32_t code, const ConvertMap* table, int count) {
  // A table's end record (code 0, no text) breaks the order; the search leaves it out.
  if (count > 0 && !table[count - 1].text) count--;
  int lo = 0;
  int hi = count;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (table[mid].code < code) {
      lo = mid + 1;
    } else if (table[mid].code > code) {
      hi = mid;
    } else {
      return &table[mid];
    }
  }
  return nullptr;
}

char* ConvertMap::convert(const char* text, const ConvertMap* table, int count, AceAttach* arena) {
  if (!text) return nullptr;
  // Two passes: the length first, so that the result is allocated once at its size.
  int64_t size = 0;
  for (const char* p = text; *p;) {
    uint32_t c = 0;
    p += TeraUtf::to_uni(&c, p);
    if (const ConvertMap* r = find(static_cast<int32_t>(c), table, count))
      size += static_cast<int64_t>(std::strlen(r->text));
  }
  char* out = static_cast<char*>(arena->alloc(size + 1));
  char* w = out;
  for (const char* p = text; *p;) {
    uint32_t c = 0;
    p += TeraUtf::to_uni(&c, p);
    if (const ConvertMap* r = find(static_cast<int32_t>(c), table, count)) {
      size_t n = std::strlen(r->text);
      std::memcpy(w, r->text, n);
      w += n;
    }
  }
  *w = 0;
  return out;
}

const ConvertMap* get_uni_pinyin_map() {
  // Never freed: the records live as long as the process, like the generated table.
  static const ConvertMap* const map = [] {
    auto* records = new ConvertMap[tera_pinyin_rows + 1];
    for (int i = 0; i < tera_pinyin_rows; ++i)
      records[i] = {tera_pinyin_table[i].code, tera_pinyin_pool + tera_pinyin_table[i].text};
    records[tera_pinyin_rows] = {0, nullptr};
    return records;
  }();
  return map;
}

char* PinyinTransform::code(const char* text, AceAttach* arena) const {
  return ConvertMap::convert(text, get_uni_pinyin_map(), tera_pinyin_rows + 1, arena);
}

int PinyinTransform::magic() const {
  static const int tag = magic_number("PINYX");
  return tag;
}

std::string PinyinTransform::names() const {
  return "PINYIN";
}

TeraTransform* PinyinTransform::make(const char* name, const char* /*encoding*/) {
  if (name && std::strcmp(name, "PINYIN") != 0) return nullptr;
  return new PinyinTransform();
}
