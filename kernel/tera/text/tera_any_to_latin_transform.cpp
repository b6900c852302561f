// The any-to-Latin transform.

#include "kernel/tera/text/tera_any_to_latin_transform.h"

#include <cstring>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/tera/text/tera_charset.h"
#include "kernel/tera/text/tera_unimap.h"
#include "kernel/tera/text/tera_utf.h"

namespace {

// The romanisation map of a code point's block; null outside the romanised blocks.
const int32_t (*map_of(int32_t c))[3] {
  if (c >= 0x0400 && c <= 0x052F) return tera_translit_cyrillic_to_latin;
  if ((c >= 0x0370 && c <= 0x03FF) || (c >= 0x1F00 && c <= 0x1FFF))
    return tera_translit_greek_to_latin;
  if ((c >= 0x0600 && c <= 0x06FF) || (c >= 0xFB50 && c <= 0xFDFF))
    return tera_translit_arabic_to_latin;
  if ((c >= 0x0590 && c <= 0x05FF) || (c >= 0xFB1D && c <= 0xFB4F))
    return tera_translit_hebrew_to_latin;
  return nullptr;
}

}  // namespace

AnyToLatinTransform::AnyToLatinTransform(const char* charset) {
  set_charset(charset);
}

void AnyToLatinTransform::set_charset(const char* charset) {
  if (charset && *charset) {
    charset_ = arena_.attach(charset);
  } else {
    charset_ = "ascii";
  }
  table_ = tera_get_charset_map(charset_);
}

int AnyToLatinTransform::magic() const {
  static const int tag = magic_number("A2LX");
  return tag;
}

std::string AnyToLatinTransform::names() const {
  return "ANY_TO_LATIN";
}

TeraTransform* AnyToLatinTransform::make(const char* name, const char* encoding) {
  if (!name) return new AnyToLatinTransform();
  if (std::strcmp(name, "ANY_TO_LATIN") != 0) return nullptr;
  return new AnyToLatinTransform(encoding);
}

int AnyToLatinTransform::save(AceFile* file) const {
  file->put_string(charset_);
  return 0;
}

int AnyToLatinTransform::read(AceFile* file) {
  char* name = file->get_string(&arena_);
  set_charset(name);
  return 0;
}

char* AnyToLatinTransform::code(const char* text, AceAttach* arena) const {
  if (!text) return nullptr;
  // Code points; a byte without a character in the charset is kept as the negative of
  // (byte + 1) and written back as it was.
  std::vector<int32_t> codes;
  bool any = false;
  for (const char* p = text; *p;) {
    int32_t c;
    if (table_) {
      unsigned char b = static_cast<unsigned char>(*p++);
      c = table_[b] < 0 ? -(b + 1) : table_[b];
    } else {
      uint32_t u = 0;
      p += TeraUtf::to_uni(&u, p);
      c = static_cast<int32_t>(u);
    }
    if (c > 0 && map_of(c)) any = true;
    codes.push_back(c);
  }
  if (!any) return arena->attach(text);
  std::vector<int32_t> latin;
  for (int32_t c : codes) {
    const int32_t(*map)[3] = c > 0 ? map_of(c) : nullptr;
    if (map) {
      int32_t out[kTeraMaxExpansion];
      int n = tera_expand_map(map, tera_expand_search(map, c), out, -1);
      if (n > 0) {
        latin.insert(latin.end(), out, out + n);
        continue;
      }
    }
    latin.push_back(c);
  }
  std::string bytes;
  for (int32_t c : latin) {
    if (!table_) {
      char buf[4];
      bytes.append(buf, static_cast<size_t>(TeraUtf::from_uni(static_cast<uint32_t>(c), buf)));
    } else if (c < 0) {
      bytes += static_cast<char>(-c - 1);
    } else if (c < 128) {
      bytes += static_cast<char>(c);
    } else {
      for (int b = 128; b < 256; b++) {
        if (table_[b] == c) {
          bytes += static_cast<char>(b);
          break;
        }
      }
    }
  }
  return arena->attach(bytes.data(), static_cast<int64_t>(bytes.size()));
}
