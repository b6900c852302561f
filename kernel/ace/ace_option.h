#pragma once
// Typed option strings: a line of blank-separated pairs of a dash-prefixed name and a value,
// such as "-num 12 -name {a b} -verbose". An owner declares its options with defaults and help
// texts, calls `parse` on the string it is given and reads the values back by name. Names are
// case-insensitive; a value in braces may hold blanks and nested or escaped braces. The parser
// also makes the help lines and the text of all defaults.
//
// A blank is only the space character; tabs are ordinary characters.

#include <cstdint>
#include <string>

#include "kernel/ace/ace_attach.h"

class AceReporter;

// Cursor over one option string during a parse. Every read advances `pos` over what it read
// and copies words into `arena`.
class AceStringParser {
 public:
  explicit AceStringParser(const char* text) : text(text) {}

  // Moves `pos` over blanks.
  void skip_sep();
  // Skips blanks and reads the word after a '-' as a lower-cased name, then skips the blanks
  // after it. 0 at the end of the text, -1 when the next character is not '-', else the name's
  // length (0 for a lone '-').
  [[nodiscard]] int get_option(char** name);
  // A protected value when the text at `pos` starts with '{', else the word there. -1 at the
  // end of the text, else the value's length.
  [[nodiscard]] int get_value(char** value);
  // The text between the '{' at `pos` and its matching '}', braces escaped by a backslash not
  // counting; the backslashes before braces are then removed. -1 when the braces do not close.
  [[nodiscard]] int get_protected_value(char** value);
  // Appends `text` in braces to `out` when the parser reads it back as one value unchanged; -1
  // (nothing appended) for a text that would end the value early or leave it open, such as one
  // holding "}" or an unbalanced brace. Faces build option texts from caller strings with it,
  // so a caller's value can never add options of its own.
  [[nodiscard]] static int protect(const char* text, std::string* out);

  AceAttach arena;
  const char* text;
  int32_t pos = 0;

 private:
  char* copy_word();
};

class AceOptionsParser {
 public:
  // One declared option. Records live in the parser's arena and are never destroyed one by
  // one.
  class ConfigOption {
   public:
    ConfigOption(const char* type_name, char* name, char* help)
        : type_name(type_name), name(name), help(help) {}
    // Sets the value back to the default.
    virtual void reset() = 0;
    // Reads the value at the parser's position: 0, or -1 (with a warning event on `rep`).
    [[nodiscard]] virtual int parse_option(AceStringParser* parser, AceReporter* rep) = 0;
    // Appends this option's part of the defaults string; the number of characters appended.
    virtual int create_def_string(std::string* out) const = 0;

    const char* type_name;
    char* name;  // lower-cased copy
    char* help;  // copy
  };

  AceOptionsParser() = default;
  ~AceOptionsParser();
  AceOptionsParser(const AceOptionsParser&) = delete;
  AceOptionsParser& operator=(const AceOptionsParser&) = delete;

  // Declarations; names are copied and lower-cased, help texts copied. A second declaration of
  // a name is kept but never found: lookups take the first.
  void add_flag_option(const char* name, const char* help);
  void add_int_option(const char* name, int32_t def, const char* help);
  void add_float_option(const char* name, float def, const char* help);
  void add_double_option(const char* name, double def, const char* help);
  void add_char_option(const char* name, char def, const char* help);
  // `def` is kept as given, not copied. The defaults string shows `def_text` when given, else
  // `def` when neither null nor empty, else "{}".
  void add_string_option(const char* name, const char* def, const char* help, const char* def_text);

  // Resets every option to its default, then sets those the text names. 0, or -1 after a
  // warning event on `rep` (unknown option, invalid value) and the error lines.
  [[nodiscard]] int parse(const char* text, AceReporter* rep);

  // Values by name; an unknown name or one of another kind gives the value in brackets.
  int get_bool_value(const char* name);       // (0)
  int32_t get_int_value(const char* name);    // (-1)
  char get_char_value(const char* name);      // (0)
  float get_float_value(const char* name);    // (0)
  double get_double_value(const char* name);  // (0)
  // Valid until the next `parse` or the parser's end. (null)
  [[nodiscard]] const char* get_string_value(const char* name);

  // One line per option in `arena`: its type name padded to the longest plus one, "-", its name
  // padded likewise, its help. The number of lines.
  int get_help_strings(char*** out, AceAttach* arena);
  int get_max_type_len() const;
  int get_max_opt_len() const;
  // The defaults of every option, "-num 5 -name x y"; built once, on the first call, and kept.
  // Null without options. Any number of threads may ask at once.
  const char* get_defaults_string();
  // The same text into `buffer` of `size` bytes: 0, or -1 (with an error line, the text cut
  // and terminated) when it does not fit.
  [[nodiscard]] int create_defaults_string(char* buffer, int size = 1024);
  // Finds option `name` and lets it read its value: 0 or -1.
  [[nodiscard]] int parse_option(const char* name, AceStringParser* parser, AceReporter* rep);

  AceAttach arena;        // every declaration
  AceAttach value_arena;  // the string values of the last parse
  ConfigOption** options = nullptr;
  int32_t num_options = 0;
  char* defaults = nullptr;

  // Registry link and registered name, null until a registry takes the parser.
  AceOptionsParser* next = nullptr;
  char* name = nullptr;

  // The first parser of the list from `head` whose registered name equals `name` upper-cased,
  // byte for byte; null for none and for a null name.
  [[nodiscard]] static AceOptionsParser* get_parser(AceOptionsParser* head, const char* name);

 private:
  void add(ConfigOption* option);
  [[nodiscard]] ConfigOption* find(const char* name);
  std::string build_defaults() const;
  char* copy_name(const char* name);
  char* copy_help(const char* help);

  int32_t capacity_ = 0;
};

class FlagConfigOption : public AceOptionsParser::ConfigOption {
 public:
  FlagConfigOption(char* name, char* help) : ConfigOption("Flag", name, help) {}
  void reset() override { value = 0; }
  [[nodiscard]] int parse_option(AceStringParser* parser, AceReporter* rep) override;
  int create_def_string(std::string* out) const override { return 0; }
  unsigned char value = 0;
};

class IntConfigOption : public AceOptionsParser::ConfigOption {
 public:
  IntConfigOption(char* name, char* help, int32_t def)
      : ConfigOption("Integer", name, help), def(def) {}
  void reset() override { value = def; }
  [[nodiscard]] int parse_option(AceStringParser* parser, AceReporter* rep) override;
  int create_def_string(std::string* out) const override;
  int32_t value = -1;
  int32_t def;
};

class FloatConfigOption : public AceOptionsParser::ConfigOption {
 public:
  FloatConfigOption(char* name, char* help, float def)
      : ConfigOption("Float", name, help), def(def) {}
  void reset() override { value = def; }
  [[nodiscard]] int parse_option(AceStringParser* parser, AceReporter* rep) override;
  int create_def_string(std::string* out) const override;
  float value = -1.0f;
  float def;
};

class DoubleConfigOption : public AceOptionsParser::ConfigOption {
 public:
  DoubleConfigOption(char* name, char* help, double def)
      : ConfigOption("Double", name, help), def(def) {}
  void reset() override { value = def; }
  [[nodiscard]] int parse_option(AceStringParser* parser, AceReporter* rep) override;
  int create_def_string(std::string* out) const override;
  double value = -1.0;
  double def;
};

class CharConfigOption : public AceOptionsParser::ConfigOption {
 public:
  CharConfigOption(char* name, char* help, char def)
      : ConfigOption("Character", name, help), def(def) {}
  void reset() override { value = def; }
  [[nodiscard]] int parse_option(AceStringParser* parser, AceReporter* rep) override;
  int create_def_string(std::string* out) const override;
  char value = 0;
  char def;
};

class StringConfigOption : public AceOptionsParser::ConfigOption {
 public:
  StringConfigOption(char* name, char* help, const char* def, const char* def_text,
                     AceAttach* value_arena)
      : ConfigOption("String", name, help),
        def(def),
        def_text(def_text),
        value_arena(value_arena) {}
  void reset() override { value = def; }
  [[nodiscard]] int parse_option(AceStringParser* parser, AceReporter* rep) override;
  int create_def_string(std::string* out) const override;
  const char* value = nullptr;
  const char* def;
  const char* def_text;  // arena copy of the shown default, or null
  AceAttach* value_arena;
};
