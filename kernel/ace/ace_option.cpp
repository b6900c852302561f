#include "kernel/ace/ace_option.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_lock.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_str.h"

namespace {

constexpr char kBlank = ' ';

// Appends printf output of any length.
void append_format(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_format(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    size_t at = out->size();
    out->resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(out->data() + at, static_cast<size_t>(n) + 1, format, again);
    out->resize(at + static_cast<size_t>(n));
  }
  va_end(again);
}

// Reads the value of a valued option; null after the error line when the text has ended.
char* read_value(AceStringParser* parser) {
  char* value = nullptr;
  if (parser->get_value(&value) < 0) {
    ace_error_msg(__FILE__, __LINE__, "string_parser->get_value(&value)", -1);
    return nullptr;
  }
  return value;
}

std::string lowered(const char* name) {
  std::string s(name);
  for (char& c : s) c = static_cast<char>(tolower_C(c));
  return s;
}

}  // namespace

// ---- AceStringParser ----

void AceStringParser::skip_sep() {
  while (text[pos] == kBlank) ++pos;
}

char* AceStringParser::copy_word() {
  int32_t start = pos;
  while (text[pos] && text[pos] != kBlank) ++pos;
  return arena.attach(text + start, pos - start);
}

int AceStringParser::get_option(char** name) {
  skip_sep();
  if (!text[pos]) return 0;
  if (text[pos] != '-') return -1;
  ++pos;
  char* word = copy_word();
  strtolower(word);
  skip_sep();
  *name = word;
  return static_cast<int>(std::strlen(word));
}

int AceStringParser::get_value(char** value) {
  if (!text[pos]) return -1;
  if (text[pos] == '{') return get_protected_value(value);
  *value = copy_word();
  return static_cast<int>(std::strlen(*value));
}

int AceStringParser::get_protected_value(char** value) {
  int32_t start = pos + 1;
  int depth = 1;
  bool escaped = false;
  int32_t i = start;
  // A character is escaped when a backslash that is not itself escaped stands before it.
  for (; text[i]; ++i) {
    char c = text[i];
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      break;
    }
  }
  if (!text[i]) return -1;
  char* copy = arena.attach(text + start, i - start);
  remove_escaping(copy, '\\', '{');
  remove_escaping(copy, '\\', '}');
  pos = i + 1;
  *value = copy;
  return static_cast<int>(std::strlen(copy));
}

int AceStringParser::protect(const char* text, std::string* out) {
  const std::string braced = std::string("{") + (text ? text : "") + "}";
  AceStringParser parser(braced.c_str());
  char* value = nullptr;
  if (parser.get_protected_value(&value) < 0 || parser.pos != static_cast<int32_t>(braced.size()) ||
      std::strcmp(value, text ? text : "") != 0)
    return -1;
  out->append(braced);
  return 0;
}

// ---- option kinds ----

int FlagConfigOption::parse_option(AceStringParser*, AceReporter*) {
  value = 1;
  return 0;
}

int IntConfigOption::parse_option(AceStringParser* parser, AceReporter* rep) {
  char* text = read_value(parser);
  if (!text) return -1;
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(text, &end, 10);
  // Out of the 32-bit range is refused rather than cut to some other number.
  if (*end || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) {
    AceReporter::of(rep)->ev_wprintf("Invalid value '%s' for integer option '%s'", text, name);
    return -1;
  }
  value = static_cast<int32_t>(n);
  return 0;
}

int IntConfigOption::create_def_string(std::string* out) const {
  size_t before = out->size();
  append_format(out, "-%s %d", name, def);
  return static_cast<int>(out->size() - before);
}

int FloatConfigOption::parse_option(AceStringParser* parser, AceReporter* rep) {
  char* text = read_value(parser);
  if (!text) return -1;
  char* end = nullptr;
  float f = std::strtof(text, &end);
  if (*end) {
    AceReporter::of(rep)->ev_wprintf("Invalid value '%s' for floating point option '%s'", text,
                                     name);
    return -1;
  }
  value = f;
  return 0;
}

int FloatConfigOption::create_def_string(std::string* out) const {
  size_t before = out->size();
  append_format(out, "-%s %.3f", name, static_cast<double>(def));
  return static_cast<int>(out->size() - before);
}

int DoubleConfigOption::parse_option(AceStringParser* parser, AceReporter* rep) {
  char* text = read_value(parser);
  if (!text) return -1;
  char* end = nullptr;
  double d = std::strtod(text, &end);
  if (*end) {
    AceReporter::of(rep)->ev_wprintf("Invalid value '%s' for double floating point option '%s'",
                                     text, name);
    return -1;
  }
  value = d;
  return 0;
}

int DoubleConfigOption::create_def_string(std::string* out) const {
  size_t before = out->size();
  append_format(out, "-%s %.3f", name, def);
  return static_cast<int>(out->size() - before);
}

int CharConfigOption::parse_option(AceStringParser* parser, AceReporter* rep) {
  char* text = read_value(parser);
  if (!text) return -1;
  if (std::strlen(text) != 1) {
    AceReporter::of(rep)->ev_wprintf("Invalid value '%s' for single character option '%s'", text,
                                     name);
    return -1;
  }
  value = text[0];
  return 0;
}

int CharConfigOption::create_def_string(std::string* out) const {
  size_t before = out->size();
  *out += '-';
  *out += name;
  *out += " {";
  if (def) *out += def;
  *out += '}';
  return static_cast<int>(out->size() - before);
}

int StringConfigOption::parse_option(AceStringParser* parser, AceReporter*) {
  char* text = read_value(parser);
  if (!text) return -1;
  value = value_arena->attach(text);
  return 0;
}

int StringConfigOption::create_def_string(std::string* out) const {
  const char* shown = def_text ? def_text : def && *def ? def : "{}";
  size_t before = out->size();
  *out += '-';
  *out += name;
  *out += ' ';
  *out += shown;
  return static_cast<int>(out->size() - before);
}

// ---- AceOptionsParser ----

AceOptionsParser::~AceOptionsParser() {
  value_arena.release();
  arena.release();
}

char* AceOptionsParser::copy_name(const char* option_name) {
  return strtolower(arena.attach(option_name));
}

char* AceOptionsParser::copy_help(const char* help) {
  return arena.attach(help ? help : "");
}

void AceOptionsParser::add(ConfigOption* option) {
  if (num_options == capacity_) {
    int32_t grown = capacity_ ? 2 * capacity_ : 8;
    auto** fresh = arena.alloc_array<ConfigOption*>(grown);
    for (int32_t i = 0; i < num_options; ++i) fresh[i] = options[i];
    options = fresh;  // the old array stays in the arena
    capacity_ = grown;
  }
  options[num_options++] = option;
}

void AceOptionsParser::add_flag_option(const char* option_name, const char* help) {
  if (!option_name) {
    ace_error_msg(__FILE__, __LINE__, "name", -1);
    return;
  }
  add(new (&arena) FlagConfigOption(copy_name(option_name), copy_help(help)));
}

void AceOptionsParser::add_int_option(const char* option_name, int32_t def, const char* help) {
  if (!option_name) {
    ace_error_msg(__FILE__, __LINE__, "name", -1);
    return;
  }
  add(new (&arena) IntConfigOption(copy_name(option_name), copy_help(help), def));
}

void AceOptionsParser::add_float_option(const char* option_name, float def, const char* help) {
  if (!option_name) {
    ace_error_msg(__FILE__, __LINE__, "name", -1);
    return;
  }
  add(new (&arena) FloatConfigOption(copy_name(option_name), copy_help(help), def));
}

void AceOptionsParser::add_double_option(const char* option_name, double def, const char* help) {
  if (!option_name) {
    ace_error_msg(__FILE__, __LINE__, "name", -1);
    return;
  }
  add(new (&arena) DoubleConfigOption(copy_name(option_name), copy_help(help), def));
}

void AceOptionsParser::add_char_option(const char* option_name, char def, const char* help) {
  if (!option_name) {
    ace_error_msg(__FILE__, __LINE__, "name", -1);
    return;
  }
  add(new (&arena) CharConfigOption(copy_name(option_name), copy_help(help), def));
}

void AceOptionsParser::add_string_option(const char* option_name, const char* def, const char* help,
                                         const char* def_text) {
  if (!option_name) {
    ace_error_msg(__FILE__, __LINE__, "name", -1);
    return;
  }
  add(new (&arena) StringConfigOption(copy_name(option_name), copy_help(help), def,
                                      arena.attach(def_text), &value_arena));
}

int AceOptionsParser::parse(const char* text, AceReporter* rep) {
  value_arena.release();
  for (int32_t i = 0; i < num_options; ++i) options[i]->reset();
  if (!text || !*text) return 0;
  AceStringParser string_parser(text);
  for (;;) {
    char* option = nullptr;
    int rc = string_parser.get_option(&option);
    if (rc < 0)
      return ace_error(__FILE__, __LINE__, "rc = string_parser.get_option(&option)", -1, -1);
    if (rc == 0) return 0;  // the end, or a lone '-' that ends the options
    if (parse_option(option, &string_parser, rep) < 0)
      return ace_error(__FILE__, __LINE__, "parse_option(option, &string_parser, rep)", -1, -1);
  }
}

int AceOptionsParser::parse_option(const char* option_name, AceStringParser* parser,
                                   AceReporter* rep) {
  for (int32_t i = 0; i < num_options; ++i) {
    if (std::strcmp(options[i]->name, option_name) != 0) continue;
    int rc = options[i]->parse_option(parser, rep);
    if (rc < 0)
      return ace_error(__FILE__, __LINE__, "configOptions[i]->parse_option(string_parser, rep)", rc,
                       -1);
    return 0;
  }
  AceReporter::of(rep)->ev_wprintf("Unregcognized option '%s'", option_name);
  return -1;
}

AceOptionsParser::ConfigOption* AceOptionsParser::find(const char* option_name) {
  if (!option_name) return nullptr;
  std::string key = lowered(option_name);
  for (int32_t i = 0; i < num_options; ++i)
    if (key == options[i]->name) return options[i];
  return nullptr;
}

int AceOptionsParser::get_bool_value(const char* option_name) {
  auto* option = dynamic_cast<FlagConfigOption*>(find(option_name));
  return option ? option->value : 0;
}

int32_t AceOptionsParser::get_int_value(const char* option_name) {
  auto* option = dynamic_cast<IntConfigOption*>(find(option_name));
  return option ? option->value : -1;
}

char AceOptionsParser::get_char_value(const char* option_name) {
  auto* option = dynamic_cast<CharConfigOption*>(find(option_name));
  return option ? option->value : 0;
}

float AceOptionsParser::get_float_value(const char* option_name) {
  auto* option = dynamic_cast<FloatConfigOption*>(find(option_name));
  return option ? option->value : 0.0f;
}

double AceOptionsParser::get_double_value(const char* option_name) {
  auto* option = dynamic_cast<DoubleConfigOption*>(find(option_name));
  return option ? option->value : 0.0;
}

const char* AceOptionsParser::get_string_value(const char* option_name) {
  auto* option = dynamic_cast<StringConfigOption*>(find(option_name));
  return option ? option->value : nullptr;
}

int AceOptionsParser::get_max_type_len() const {
  int longest = 0;
  for (int32_t i = 0; i < num_options; ++i)
    longest = std::max(longest, static_cast<int>(std::strlen(options[i]->type_name)));
  return longest;
}

int AceOptionsParser::get_max_opt_len() const {
  int longest = 0;
  for (int32_t i = 0; i < num_options; ++i)
    longest = std::max(longest, static_cast<int>(std::strlen(options[i]->name)));
  return longest;
}

int AceOptionsParser::get_help_strings(char*** out, AceAttach* out_arena) {
  int type_width = get_max_type_len() + 1;
  int name_width = get_max_opt_len() + 1;
  char** lines = num_options ? out_arena->alloc_array<char*>(num_options) : nullptr;
  for (int32_t i = 0; i < num_options; ++i) {
    std::string line;
    append_format(&line, "%-*s-%-*s%s", type_width, options[i]->type_name, name_width,
                  options[i]->name, options[i]->help);
    lines[i] = out_arena->attach(line.c_str(), static_cast<int64_t>(line.size()));
  }
  *out = lines;
  return num_options;
}

std::string AceOptionsParser::build_defaults() const {
  std::string text;
  for (int32_t i = 0; i < num_options; ++i) {
    if (i > 0) text += ' ';
    options[i]->create_def_string(&text);
  }
  return text;
}

AceOptionsParser* AceOptionsParser::get_parser(AceOptionsParser* head, const char* name) {
  if (!name) return nullptr;
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (AceOptionsParser* p = head; p; p = p->next)
    if (p->name && upper == p->name) return p;
  return nullptr;
}

const char* AceOptionsParser::get_defaults_string() {
  // A registered parser is shared by every thread that configures its owner, and the first
  // callers may come at once: the text goes into the arena once, under the lock.
  static AceLock build_lock;
  AceLocked held(build_lock);
  if (defaults || num_options == 0) return defaults;
  std::string text = build_defaults();
  defaults = arena.attach(text.c_str(), static_cast<int64_t>(text.size()));
  return defaults;
}

int AceOptionsParser::create_defaults_string(char* buffer, int size) {
  if (!buffer || size <= 0) return ace_error(__FILE__, __LINE__, "buffer && size > 0", -1, -1);
  std::string text = build_defaults();
  if (text.size() >= static_cast<size_t>(size)) {
    std::memcpy(buffer, text.data(), static_cast<size_t>(size) - 1);
    buffer[size - 1] = '\0';
    return ace_error(__FILE__, __LINE__, "text.size() < size", -1, -1);
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}
