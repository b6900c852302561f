#pragma once
// The built-in alias generators of contact data. EMAIL offers the local part of an address
// ("john.doe@example.org" is also found by "john.doe"). TELEPHONE offers a number without its
// international country code and, for German numbers, also without the area code, so that
// numbers written internationally, nationally and locally find each other:
// "+49301234" gives "301234" and "1234".
//
// Both register under their names when the library loads; each has the one option
// alias_penalty (default 5), the penalty of all its aliases.

#include <cstdint>
#include <memory>

#include "kernel/dast/alias/dast_alias_gen.h"
#include "kernel/dast/alias/dast_alias_gen_builtin.h"

class AceOptionsParser;

// The generated lists of German area codes (without the trunk prefix), sorted ascending.
extern const uint16_t kDastAreaCodes4[];
extern const int kDastAreaCodes4Count;
extern const uint16_t kDastAreaCodes5[];
extern const int kDastAreaCodes5Count;

// Base of the two: their one option is the penalty of all their aliases.
// Nothing throws but allocation; failures come back by value.
class DastPenaltyAliasGenerator : public DastBuiltinAliasGenerator {
 public:
  static void declare_options(AceOptionsParser* parser);
  // 0, or -1 (reported, penalty unchanged).
  [[nodiscard]] int configure(const char* options, AceReporter* reporter) override;

  int32_t alias_penalty = 5;

 protected:
  // `kind` names the generator in reports.
  explicit DastPenaltyAliasGenerator(const char* kind) : kind_(kind) {}

 private:
  const char* kind_;
};

// Nothing throws but allocation; failures come back by value.
class DastEmailAliasGenerator : public DastPenaltyAliasGenerator {
 public:
  DastEmailAliasGenerator() : DastPenaltyAliasGenerator("EMAIL") {}
  static std::unique_ptr<DastAliasGenerator> create_email_generator();

  std::unique_ptr<DastAliasGenerator> clone() const override;
  // 1 when the local part was added. Leading blanks are passed over; nothing without an at
  // sign, with it first, with a blank before it, with NUL or a blank behind it, or with a
  // second one.
  [[nodiscard]] int generate_aliases(const char* text, DastAliasResult* result,
                                     AceReporter* reporter) override;
};

// Nothing throws but allocation; failures come back by value.
class DastTelephoneAliasGenerator : public DastPenaltyAliasGenerator {
 public:
  DastTelephoneAliasGenerator() : DastPenaltyAliasGenerator("TELEPHONE") {}
  static std::unique_ptr<DastAliasGenerator> create_telephone_generator();

  std::unique_ptr<DastAliasGenerator> clone() const override;
  // The number of aliases added: the rest behind a country code ("+" or "00" and the code),
  // and for German numbers (country code 49, or a national "0" and a digit 1..9) the rest
  // behind the area code. Blanks behind a removed code are passed over; an empty rest is no
  // alias.
  [[nodiscard]] int generate_aliases(const char* text, DastAliasResult* result,
                                     AceReporter* reporter) override;

  // Behind the country code of a number beginning "+" or "00"; null for another beginning or
  // an unknown code.
  [[nodiscard]] static const char* remove_country_prefix(const char* number);
  // Behind the area code of a German national number without its trunk prefix: behind a "/"
  // after the first character, else behind the longest code (five, four, three, then two
  // digits) that the leading digits begin with; null when there is none.
  [[nodiscard]] static const char* remove_local_prefix(const char* number);
  // The number of digits of the country code that `digits` begins with, 0 for none.
  static int country_code_length(const char* digits);
  // Whether `code` is an area code of `digits` (2..5) digits.
  static bool is_area_code(int code, int digits);
};
