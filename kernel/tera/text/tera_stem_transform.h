#pragma once
// Reduces a word to its stem with the Snowball stemmers ("STEM_EN", "STEM_DE", ...), so that
// inflected forms are indexed and searched as one. The word is lower-cased first, the way the
// stemmers expect it. With a single-byte encoding other than "utf-8" the stemmer works on
// Latin-1 bytes, otherwise on UTF-8.

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/text/tera_transform.h"

// Throws AceException where `code` and `make` say (and for malformed UTF-8); read and save fail by
// value.
class SnowballTransform : public TeraTransform {
 public:
  // Empty language and encoding: the instance that `read` fills.
  SnowballTransform() = default;
  SnowballTransform(const char* language, const char* encoding);

  // The stem in `arena`. Throws AceException for a language or encoding the stemmer library
  // lacks. A fresh stemmer serves each call, so one instance serves several threads.
  char* code(const char* text, AceAttach* arena) const override;
  [[nodiscard]] int read(AceFile* file) override;  // string language, string encoding
  [[nodiscard]] int save(AceFile* file) const override;
  int magic() const override;  // "SNWBX"
  // Null for a name that is no stemmer; throws AceException for a language that has no
  // Latin-1 stemmer when a single-byte encoding is asked for.
  [[nodiscard]] TeraTransform* make(const char* name, const char* encoding) override;
  std::string names() const override;
  TeraTransform* copy() const override { return new SnowballTransform(language_, encoding_); }
  int needs_map() const override { return 1; }
  int is_parallelizable() const override { return 1; }

  // The stemmer's language code ("en") and encoding name ("UTF_8" or "ISO_8859_1").
  const char* language() const { return language_; }
  const char* encoding() const { return encoding_; }

 private:
  void set(const char* language, const char* encoding);

  AceAttach arena_;
  const char* language_ = "";
  const char* encoding_ = "";
};
