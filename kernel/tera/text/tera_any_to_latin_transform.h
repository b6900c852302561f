#pragma once
// Romanises Cyrillic, Greek, Arabic and Hebrew ("ANY_TO_LATIN") through the romanisation maps.
// With a single-byte charset as encoding it works on 8-bit text of that set and writes only
// what the set can carry; otherwise on UTF-8.

#include <cstdint>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/text/tera_transform.h"

// Throws: `code` passes on the AceException of a malformed UTF-8 text; read, save and make fail by
// value.
class AnyToLatinTransform : public TeraTransform {
 public:
  explicit AnyToLatinTransform(const char* charset = nullptr);

  char* code(const char* text, AceAttach* arena) const override;
  [[nodiscard]] int read(AceFile* file) override;  // string charset
  [[nodiscard]] int save(AceFile* file) const override;
  int magic() const override;  // "A2LX"
  [[nodiscard]] TeraTransform* make(const char* name, const char* encoding) override;
  std::string names() const override;
  TeraTransform* copy() const override { return new AnyToLatinTransform(charset_); }
  int needs_map() const override { return 0; }
  int is_parallelizable() const override { return 1; }

  const char* charset() const { return charset_; }
  // The character table of the charset; null in UTF-8 mode.
  const int32_t* table() const { return table_; }

 private:
  void set_charset(const char* charset);

  AceAttach arena_;
  const char* charset_ = "ascii";
  const int32_t* table_ = nullptr;
};
