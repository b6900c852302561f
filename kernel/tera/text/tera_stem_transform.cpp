// The Snowball stemming transform.

#include "kernel/tera/text/tera_stem_transform.h"

#include <libstemmer.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/tera/text/tera_charset.h"
#include "kernel/tera/text/tera_unimap.h"
#include "kernel/tera/text/tera_utf.h"

namespace {

struct StemName {
  const char* name;
  const char* language;
};

constexpr StemName kStemNames[] = {
    {"STEM_DA", "da"}, {"STEM_NL", "nl"}, {"STEM_EN", "en"}, {"STEM_FI", "fi"},
    {"STEM_FR", "fr"}, {"STEM_DE", "de"}, {"STEM_HU", "hu"}, {"STEM_IT", "it"},
    {"STEM_NO", "no"}, {"STEM_PT", "pt"}, {"STEM_RO", "ro"}, {"STEM_RU", "ru"},
    {"STEM_ES", "es"}, {"STEM_SV", "sv"}, {"STEM_TR", "tr"}, {"STEM_PORTER", "porter"},
};

constexpr const char* kUtf8 = "UTF_8";
constexpr const char* kLatin1 = "ISO_8859_1";

// Owns one stemmer for the length of a call.
struct Stemmer {
  Stemmer(const char* language, const char* encoding)
      : handle(*language && *encoding ? sb_stemmer_new(language, encoding) : nullptr) {}
  ~Stemmer() {
    if (handle) sb_stemmer_delete(handle);
  }
  Stemmer(const Stemmer&) = delete;
  Stemmer& operator=(const Stemmer&) = delete;
  sb_stemmer* handle;
};

// The lower-cased word as the stemmer of `encoding` reads it.
std::string lower_case(const char* text, const char* language, const char* encoding) {
  std::string out;
  if (std::strcmp(encoding, kUtf8) == 0) {
    const bool turkish = std::strcmp(language, "tr") == 0;
    char buf[4];
    for (const char* p = text; *p;) {
      uint32_t c = 0;
      p += TeraUtf::to_uni(&c, p);
      // Turkish pairs the capital I with the dotless small i.
      int32_t low = turkish && c == 'I' ? 0x0131 : tera_uni_to_lower(static_cast<int32_t>(c));
      out.append(buf, static_cast<size_t>(TeraUtf::from_uni(static_cast<uint32_t>(low), buf)));
    }
    return out;
  }
  const int32_t* table = tera_get_charset_map("iso8859-1");
  for (const char* p = text; *p; p++) {
    int32_t low = tera_uni_to_lower(table[static_cast<unsigned char>(*p)]);
    if (low >= 0 && low < 128) {
      out += static_cast<char>(low);
      continue;
    }
    // Written back as its Latin-1 byte; a lower case that Latin-1 lacks is left out.
    for (int b = 128; b < 256; b++) {
      if (table[b] == low) {
        out += static_cast<char>(b);
        break;
      }
    }
  }
  return out;
}

}  // namespace

SnowballTransform::SnowballTransform(const char* language, const char* encoding) {
  set(language, encoding);
}

void SnowballTransform::set(const char* language, const char* encoding) {
  language_ = arena_.attach(language ? language : "");
  encoding_ = arena_.attach(encoding ? encoding : "");
}

int SnowballTransform::magic() const {
  static const int tag = magic_number("SNWBX");
  return tag;
}

// One name per language, in the short form "STEM_<DA|NL|...>": the list stays within a message.
std::string SnowballTransform::names() const {
  std::string out = "STEM_<";
  for (const StemName& n : kStemNames) {
    if (out.size() > 6) out += '|';
    out += n.name + 5;
  }
  return out + ">";
}

TeraTransform* SnowballTransform::make(const char* name, const char* encoding) {
  if (!name) return new SnowballTransform();
  const char* language = nullptr;
  for (const StemName& n : kStemNames) {
    if (std::strcmp(name, n.name) == 0) language = n.language;
  }
  if (!language) return nullptr;
  if (!encoding || std::strcmp(encoding, "utf-8") == 0) {
    return new SnowballTransform(language, kUtf8);
  }
  // Refused here rather than at the first word: the library has no Latin-1 stemmer for some
  // languages (ro, ru, tr, and hu in some builds), so ask it.
  Stemmer probe(language, kLatin1);
  if (!probe.handle) {
    throw AceException("SnowballTransform", "Language '%s' doesn't work without UTF-8 encoding!",
                       language);
  }
  return new SnowballTransform(language, kLatin1);
}

int SnowballTransform::save(AceFile* file) const {
  file->put_string(language_);
  file->put_string(encoding_);
  return 0;
}

int SnowballTransform::read(AceFile* file) {
  AceAttach scratch;
  const char* language = file->get_string(&scratch);
  const char* encoding = file->get_string(&scratch);
  set(language, encoding);
  return 0;
}

char* SnowballTransform::code(const char* text, AceAttach* arena) const {
  if (!text) return nullptr;
  if (!*text) return arena->attach("");
  Stemmer stemmer(language_, encoding_);
  if (!*language_ || !*encoding_ || !stemmer.handle) {
    throw AceException("SnowballTransform", "Unsupported language and/or encoding (%s/%s)!",
                       language_, encoding_);
  }
  std::string low = lower_case(text, language_, encoding_);
  const sb_symbol* stem = sb_stemmer_stem(
      stemmer.handle, reinterpret_cast<const sb_symbol*>(low.data()), static_cast<int>(low.size()));
  if (!stem) throw AceException("SnowballTransform", "Out of memory while stemming");
  return arena->attach(reinterpret_cast<const char*>(stem), sb_stemmer_length(stemmer.handle));
}
