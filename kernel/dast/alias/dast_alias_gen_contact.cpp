/*
 * Derives shorter spellings from e-mail addresses and telephone numbers and hands them to a result
 * as aliases that share one configured penalty. The e-mail path is a chain of refusals followed by
 * one copy. The telephone path peels a number from the left, first the country code and then the
 * German area code, each step continuing from the pointer the previous one returned. Codes are
 * looked up in constant tables, and a static initializer at the end registers both generators.
 */
#include "kernel/dast/alias/dast_alias_gen_contact.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dast/alias/dast_alias_gen_builtin.h"

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

const char* skip_blanks(const char* text) {
  while (*text == ' ') ++text;
  return text;
}

// Country codes by length: a code of n digits is marked at its value in the table of n.
struct CountryCodes {
  // No marked entry may be the beginning of a longer marked one, because country_code_length tries
  // one digit, then two, then three and stops at the first hit. 42, for example, must stay
  // unmarked so that 420, 421 and 423 can be found.
  std::array<bool, 10> one{};
  std::array<bool, 100> two{};
  std::array<bool, 1000> three{};

  constexpr void mark2(int from, int to) {
    for (int c = from; c <= to; ++c) two[c] = true;
  }
  constexpr void mark3(int from, int to) {
    for (int c = from; c <= to; ++c) three[c] = true;
  }
  constexpr CountryCodes() {
    one[1] = one[7] = true;
    mark2(20, 20), mark2(27, 27);
    mark3(211, 213), mark3(216, 216), mark3(218, 218), mark3(220, 258), mark3(260, 269);
    mark3(290, 291), mark3(297, 299);
    mark2(30, 34), mark2(36, 36), mark2(39, 39);
    mark3(350, 359), mark3(370, 378), mark3(380, 383), mark3(385, 389);
    mark2(40, 41), mark2(43, 49);
    mark3(420, 421), mark3(423, 423);
    mark2(51, 58);
    mark3(500, 509), mark3(590, 599);
    mark2(60, 66);
    mark3(670, 670), mark3(672, 683), mark3(685, 692);
    mark2(81, 82), mark2(84, 84), mark2(86, 86);
    mark3(800, 800), mark3(808, 808), mark3(850, 850), mark3(852, 853), mark3(855, 856);
    mark3(870, 870), mark3(875, 883), mark3(886, 886), mark3(888, 888);
    mark2(90, 95), mark2(98, 98);
    mark3(960, 968), mark3(970, 977), mark3(979, 979), mark3(991, 996), mark3(998, 998);
  }
};
constexpr CountryCodes kCountryCodes;

// The three- and two-digit German area codes; the longer lists are generated.
const uint16_t kAreaCodes3[] = {
    152, 159, 160, 162, 163, 170, 171, 172, 173, 174, 175, 176, 177, 178, 179, 201, 202,
    203, 208, 209, 211, 212, 214, 221, 228, 231, 234, 241, 251, 261, 271, 281, 291, 331,
    335, 340, 341, 345, 351, 355, 361, 365, 371, 375, 381, 385, 391, 395, 421, 431, 441,
    451, 461, 471, 481, 491, 511, 521, 531, 541, 551, 561, 571, 581, 591, 611, 621, 631,
    641, 651, 661, 671, 681, 711, 721, 731, 741, 751, 761, 771, 781, 791, 811, 821, 831,
    841, 851, 861, 871, 881, 906, 911, 921, 931, 941, 951, 961, 971, 981, 991};
// Both tables must stay in ascending order, because in_list does a binary search.
const uint16_t kAreaCodes2[] = {30, 40, 69, 89};

// The lists hold 16-bit codes: a larger value is none of them (and must not wrap into one).
bool in_list(const uint16_t* list, int count, int code) {
  // Five digits can exceed 16 bits: 99999 cut to uint16_t would become 34463.
  if (code < 0 || code > 0xFFFF) return false;
  return std::binary_search(list, list + count, static_cast<uint16_t>(code));
}

}  // namespace

void DastPenaltyAliasGenerator::declare_options(AceOptionsParser* parser) {
  parser->add_int_option("alias_penalty", 5, "The alias penalty");
}

int DastPenaltyAliasGenerator::configure(const char* options, AceReporter* reporter) {
  AceOptionsParser parser;
  declare_options(&parser);
  if (dast_parse_generator_options(&parser, options, reporter, kind_) < 0)
    return ACE_ERROR("dast_parse_generator_options(kind_)", -1, -1);
  // Assigned after the one step that can fail, which is what keeps the old penalty on an error.
  alias_penalty = parser.get_int_value("alias_penalty");
  return 0;
}

// ---------------------------------------------------------------------------------------------
// E-mail

std::unique_ptr<DastAliasGenerator> DastEmailAliasGenerator::create_email_generator() {
  return std::make_unique<DastEmailAliasGenerator>();
}

std::unique_ptr<DastAliasGenerator> DastEmailAliasGenerator::clone() const {
  auto copy = std::make_unique<DastEmailAliasGenerator>();
  copy->alias_penalty = alias_penalty;
  return copy;
}

int DastEmailAliasGenerator::generate_aliases(const char* text, DastAliasResult* result,
                                              AceReporter*) {
  if (!result) return ACE_ERROR("generate_aliases: result", -1, -1);
  if (!text || !*text) return 0;
  text = skip_blanks(text);
  const char* at = std::strchr(text, '@');
  if (!at || at == text) return 0;
  if (at[1] == 0 || at[1] == ' ' || std::strchr(at + 1, '@')) return 0;
  // The search is bounded to the local part, so a blank farther along in the domain does not
  // matter: "a@b c" still gives "a".
  if (std::memchr(text, ' ', at - text)) return 0;
  result->add_alias(strings.copy(text, at - text), alias_penalty);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Telephone

std::unique_ptr<DastAliasGenerator> DastTelephoneAliasGenerator::create_telephone_generator() {
  return std::make_unique<DastTelephoneAliasGenerator>();
}

std::unique_ptr<DastAliasGenerator> DastTelephoneAliasGenerator::clone() const {
  auto copy = std::make_unique<DastTelephoneAliasGenerator>();
  copy->alias_penalty = alias_penalty;
  return copy;
}

// For "49301234" the entry one[4] is unset and two[49] is set, so the result is 2. Each digit is
// tested before the next is read, so a number that ends early, such as "4", gives 0 without a read
// behind its terminator.
int DastTelephoneAliasGenerator::country_code_length(const char* d) {
  if (!is_digit(d[0])) return 0;
  const int a = d[0] - '0';
  if (kCountryCodes.one[a]) return 1;
  if (!is_digit(d[1])) return 0;
  const int ab = a * 10 + (d[1] - '0');
  if (kCountryCodes.two[ab]) return 2;
  if (!is_digit(d[2])) return 0;
  return kCountryCodes.three[ab * 10 + (d[2] - '0')] ? 3 : 0;
}

bool DastTelephoneAliasGenerator::is_area_code(int code, int digits) {
  switch (digits) {
    case 5:
      return in_list(kDastAreaCodes5, kDastAreaCodes5Count, code);
    case 4:
      return in_list(kDastAreaCodes4, kDastAreaCodes4Count, code);
    case 3:
      return in_list(kAreaCodes3, static_cast<int>(std::size(kAreaCodes3)), code);
    case 2:
      return in_list(kAreaCodes2, static_cast<int>(std::size(kAreaCodes2)), code);
    default:
      return false;
  }
}

const char* DastTelephoneAliasGenerator::remove_country_prefix(const char* number) {
  const char* digits;
  if (number[0] == '+')
    digits = number + 1;
  else if (number[0] == '0' && number[1] == '0')
    digits = number + 2;
  else
    return nullptr;
  const int n = country_code_length(digits);
  return n > 0 ? digits + n : nullptr;
}

const char* DastTelephoneAliasGenerator::remove_local_prefix(const char* number) {
  // For an empty string, number + 1 below would already lie behind the terminator, so this test
  // comes first.
  if (number[0] == 0) return nullptr;
  // A slash overrides the tables: "30/1234" gives "1234" without a lookup of what stands before
  // it.
  if (const char* slash = std::strchr(number + 1, '/')) return slash + 1;
  // The code is read from the digits as written: a code never begins with 0, and blanks or a
  // sign before the digits are no part of one.
  int n = 0;
  int value = 0;
  while (n < 5 && is_digit(number[n])) value = value * 10 + (number[n++] - '0');
  if (n == 0 || number[0] == '0') return nullptr;
  // Leading digits below 30 (n < 5: they all were read) have no code.
  if (n <= 2 && value < 30) return nullptr;
  // Dividing by ten drops the last digit, so value matches the digit count in each round. "301234"
  // starts as 30123 and goes on with 3012, 301 and 30. The three-digit table has no 301, so unless
  // a longer code matched, 30 is found and "1234" is left. Going from long to short keeps a short
  // code from hiding a longer one that begins with it.
  for (int digits = n; digits >= 2; --digits) {
    if (is_area_code(value, digits)) return number + digits;
    value /= 10;
  }
  return nullptr;
}

int DastTelephoneAliasGenerator::generate_aliases(const char* text, DastAliasResult* result,
                                                  AceReporter*) {
  if (!result) return ACE_ERROR("generate_aliases: result", -1, -1);
  if (!text || !*text) return 0;
  text = skip_blanks(text);
  int added = 0;
  auto add = [&](const char* rest) {
    if (!*rest) return;
    result->add_alias(strings.copy(rest), alias_penalty);
    ++added;
  };
  const char* national;
  if (text[0] == '+' || (text[0] == '0' && text[1] == '0')) {
    const char* rest = remove_country_prefix(text);
    if (!rest) return 0;
    // Comparing the written characters is enough: 4 alone is no marked code, so a number beginning
    // this way was cut behind 49.
    const bool german = std::strncmp(text, "+49", 3) == 0 || std::strncmp(text, "0049", 4) == 0;
    rest = skip_blanks(rest);
    add(rest);
    // The area code tables are German, so another country's number ends here with one alias at
    // most: "+33 123" gives "123".
    if (!german) return added;
    national = rest;
  } else if (text[0] == '0' && text[1] >= '1' && text[1] <= '9') {
    national = text + 1;
  } else {
    return 0;
  }
  // "+49 30 1234" arrives here as "30 1234"; the code 30 is removed, the blank is skipped and
  // "1234" becomes the second alias. For "0301234" the national form "301234" is just a step on
  // the way and is not added.
  if (const char* local = remove_local_prefix(national)) add(skip_blanks(local));
  return added;
}

// ---------------------------------------------------------------------------------------------
// Registration

namespace {

// Runs as a static initializer, for its effect. TELEPHONE is registered even when EMAIL failed,
// and the value keeps the e-mail error in that case.
const int registered = [] {
  const int email = DastAliasGenerator::register_native(
      DastAliasGenerator::EMAIL, &DastEmailAliasGenerator::create_email_generator,
      dast_generator_defaults<DastEmailAliasGenerator>());
  const int telephone = DastAliasGenerator::register_native(
      DastAliasGenerator::TELEPHONE, &DastTelephoneAliasGenerator::create_telephone_generator,
      dast_generator_defaults<DastTelephoneAliasGenerator>());
  return email < 0 ? email : telephone;
}();

}  // namespace
