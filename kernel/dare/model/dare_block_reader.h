#pragma once
// Line rules shared by every block of a session template text (combinations, free-form
// configurations, session fields). A block is a run of "KEYWORD<TAB>value" lines; a value "{"
// opens a nested block that the caller reads with the same reader, and a line starting with
// "}" closes the innermost open block. The end of the text closes every open block.
//
//   DareBlockReader reader(&input);
//   DareBlockReader::Entry e;
//   while (reader.next(&e) > 0) {
//     if (!strcmp(e.keyword, "FIELDS")) read_fields(&reader);  // nested block, same reader
//     ...
//   }
//
// Per line: leading TABs are skipped; empty lines are skipped; the keyword runs up to the
// first TAB and is upper-cased in place; the value is the rest of the line after that TAB (a
// line without TAB is a keyword with an empty value). `COMMENT` lines are consumed here and
// never handed out: a comment whose value starts with "{" runs on up to the first line whose
// last character is "}" (its own line included).

class AceAttach;
class AceInput;
class AceReporter;

class DareBlockReader {
 public:
  // One line of a block; both texts point into the input's line buffer and stay valid until
  // the next read.
  struct Entry {
    char* keyword = nullptr;
    char* value = nullptr;
  };

  explicit DareBlockReader(AceInput* input) : input_(input) {}

  // The next entry of the current block: 1 with `entry` filled; 0 when the block is closed by
  // a "}" line or by the end of the text (from then on every block is closed).
  int next(Entry* entry);
  // Calls `option(keyword, value)` for every entry of the current block: 0, or -1 at the
  // first option that fails (the rest of the block stays unread).
  template <class F>
  [[nodiscard]] int each(F&& option) {
    Entry e;
    while (next(&e) > 0)
      if (option(e.keyword, e.value) < 0) return -1;
    return 0;
  }
  // The value "{}": an entry that keeps its defaults and opens no block.
  static bool is_empty_block(const char* value);
  // True once the end of the text has been reached.
  bool at_end() const { return at_end_; }

  // Helpers of the blocks' own keywords.
  // Index of `name` among the first 128 entries of the null-terminated `names`; -1.
  [[nodiscard]] static int session_field_index(const char* name, const char* const* names);
  // The mode whose token is the value's first character, its second when the first is "{".
  [[nodiscard]] static int mode_of_value(const char* value);
  // A copy of `value` in `arena`; a value starting with "{" loses its first and last
  // character. Null for null.
  [[nodiscard]] static char* def_string(const char* value, AceAttach* arena);
  // Weights of fields lie in 0..255 (scores pack confidence x weight into 16 bits): 0, or -1
  // with "Cannot apply weight ... Weight is negative/too large" on `rep` (the default without).
  [[nodiscard]] static int check_weight(int weight, const char* field, AceReporter* rep);

 private:
  // Reads up to the line that ends a "{"-comment; false at the end of the text.
  bool skip_comment(const char* first_value);

  AceInput* input_;
  bool at_end_ = false;
};
