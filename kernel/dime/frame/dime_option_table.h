#pragma once
// The recall options of a matching method as one table of fields: each row names an option,
// the member it sets, its default, its help text and the check its value must pass. One piece
// of code declares the rows on the class's parser, reads a parse back, saves, reads and checks
// the block, so adding an option is adding a row.
//
//   using O = DimeDirectRecallOptions;
//   static const DimeOptionField rows[] = {
//       dime_int<&O::log_max>("log_max", O::kLogMax, "Value that should ..."),
//       dime_int<&O::factor>("factor", O::kFactor, "Scaling factor ...")
//           .check(dime_non_negative, "factor >= 0", "DIROP factor >= 0")};
//   static const DimeOptionTable<O> table{.rows = rows, .num_rows = 2, .magic = "DIROP",
//                                         .save_magic_error = "file->put_magic(DIROP)",
//                                         .read_magic_error = "file->get_magic(DIROP)",
//                                         .primary = &O::primaryOptions};
//   dime_table_apply(table, parser, this, "-factor 50", rep);   // and _save, _read, _parser
//
// The owner of a table may be a part of the options class: the scripted methods
// (support/seam) keep their routine names in a struct the table holds, and read and save what
// follows the names (stored objects, resolved identifiers) themselves.
//
// Orders: the rows stand in the order of the saved block; the embedded common limits are saved
// before them and declared after them. Where the parser shows the options in another order,
// every declared row gives its place there (`shown`). A parse is read back in the parser's
// order (so a name that decodes to nothing is reported before any range check), the checks then
// run in table order, the class's hook last. A read block is checked after it is read whole:
// the flag bytes, the row checks in table order, then the hook.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/frame/dime_recall_options.h"
#include "kernel/tera/score/tera_eval.h"

class AceReporter;

// How a row is declared, read back and saved.
enum class DimeOptionKind : uint8_t {
  kFlag,          // bool: a flag option, one byte 0 or 1
  kInt,           // int32: an integer option, int32
  kFloat,         // float: a float option, float
  kDouble,        // double: a double option, double
  kText,          // std::string: a string option (none given: ""), a string
  kOptionalText,  // std::optional<std::string>: a string option (none, "" or "{}": absent), a
                  // string or null
  kChoice,        // int32: a string option of names decoded to a number, int32
  kPercent,       // double: an integer option divided by 100, double
  kDeclared,      // no member: a string option the class's hook reads, never saved
};

// One row. Made by the builders below, which tie the member's type to the kind.
struct DimeOptionField {
  // A name into its number: 0, or -1 (after its own error line, if any) for a name it refuses.
  using Decode = int (*)(const char* name, int32_t* value);

  DimeOptionKind kind = DimeOptionKind::kInt;
  const char* name = nullptr;  // the option; null for a member saved without one
  const char* help = nullptr;
  int32_t int_default = 0;
  double real_default = 0;
  const char* text_default = nullptr;
  void* (*at)(void* owner) = nullptr;  // the member in an object of the class
  Decode decode = nullptr;             // kChoice
  const char* refused = nullptr;       // kChoice: the error line when `decode` refuses
  bool (*valid)(int32_t) = nullptr;    // int32 rows: the values `apply` and `read` accept
  const char* parsed_error = nullptr;  // the error line of a refused parse; null: not checked
  const char* saved_error = nullptr;   // the same for a read block
  int shown = -1;                      // place on the parser when it differs from the table's
  bool read_back = true;               // false: parsed, but the member keeps what it was
  bool saved = true;

  // The row with a range check; either text may be null (that side unchecked).
  constexpr DimeOptionField check(bool (*ok)(int32_t), const char* parsed_text,
                                  const char* saved_text) const {
    DimeOptionField row = *this;
    row.valid = ok;
    row.parsed_error = parsed_text;
    row.saved_error = saved_text;
    return row;
  }
  constexpr DimeOptionField at_place(int place) const {
    DimeOptionField row = *this;
    row.shown = place;
    return row;
  }
  // Declared and parsed, never read back into the member.
  constexpr DimeOptionField parse_only() const {
    DimeOptionField row = *this;
    row.read_back = false;
    return row;
  }
};

// The rows of one class and the parts that are not rows.
template <class Owner>
struct DimeOptionTable {
  const DimeOptionField* rows;
  int num_rows;
  const char* magic;
  const char* save_magic_error;  // the error line of a refused tag, as the class always wrote it
  const char* read_magic_error;
  DimeRecallOptions Owner::*primary = nullptr;  // the common limits, if the class has them
  const char* parse_error = "parser->parse(config_string, rep)";
  // The error line of a flag byte other than 0 or 1; null reads any byte other than 0 as set.
  const char* flags_error = nullptr;
  bool apply_from_current = false;  // a parse starts from the current values, not the defaults
  bool failed_read_resets = false;  // a failed read leaves the defaults, not the old values
  // What reading a cut block throws passes on, for an owner whose enclosing block reports it.
  bool cut_block_throws = false;
  // Hooks for what no row says. `parsed` sees the values read back and checked (-1 refuses the
  // parse, after its own error line); `loaded` the same for a read block; `save_tail` and
  // `read_tail` write and read what follows the rows.
  int (*parsed)(Owner* parsed, AceOptionsParser* parser, AceReporter* rep) = nullptr;
  int (*loaded)(const Owner& in) = nullptr;
  void (*save_tail)(const Owner& options, AceFile* file) = nullptr;
  int (*read_tail)(Owner* in, AceFile* file) = nullptr;
};

// Common checks and decoders.
inline bool dime_non_negative(int32_t v) {
  return v >= 0;
}
inline bool dime_names_mode(int32_t v) {
  return v >= 0 && v < TeraEval::kNumModes;
}
inline bool dime_names_model(int32_t v) {
  return v >= 0 && v < TeraEval::kNumModels;
}
// TeraEval::get_mode: an unknown name is read as its default mode.
int dime_decode_mode(const char* name, int32_t* value);
// dime_eval_model: an unknown name is refused after its error line.
int dime_decode_model(const char* name, int32_t* value);
// DastOptions::get_call_mode: an unknown name gives a number no call mode has.
int dime_decode_call(const char* name, int32_t* value);

// --- Row builders ---------------------------------------------------------------------------

template <class M>
struct DimeMemberOf;
template <class C, class T>
struct DimeMemberOf<T C::*> {
  using Class = C;
};

// The member at the end of a path of member pointers (&Owner::hit, &Hit::half_dist).
template <auto... Path>
struct DimeMemberPath;
template <auto First, auto... Rest>
struct DimeMemberPath<First, Rest...> {
  using Owner = typename DimeMemberOf<decltype(First)>::Class;
  using Type = std::remove_reference_t<decltype(((std::declval<Owner&>().*First).*....*Rest))>;
  static void* at(void* owner) {
    Owner& o = *static_cast<Owner*>(owner);
    return &((o.*First).*....*Rest);
  }
};
template <auto... Path>
using DimeMemberType = typename DimeMemberPath<Path...>::Type;

template <auto... Path>
constexpr DimeOptionField dime_flag(const char* name, const char* help) {
  static_assert(std::is_same_v<DimeMemberType<Path...>, bool>);
  return {DimeOptionKind::kFlag, name, help, 0, 0, nullptr, &DimeMemberPath<Path...>::at};
}
template <auto... Path>
constexpr DimeOptionField dime_int(const char* name, int32_t def, const char* help) {
  static_assert(std::is_same_v<DimeMemberType<Path...>, int32_t>);
  return {DimeOptionKind::kInt, name, help, def, 0, nullptr, &DimeMemberPath<Path...>::at};
}
template <auto... Path>
constexpr DimeOptionField dime_float(const char* name, float def, const char* help) {
  static_assert(std::is_same_v<DimeMemberType<Path...>, float>);
  return {DimeOptionKind::kFloat, name, help, 0, def, nullptr, &DimeMemberPath<Path...>::at};
}
template <auto... Path>
constexpr DimeOptionField dime_double(const char* name, double def, const char* help) {
  static_assert(std::is_same_v<DimeMemberType<Path...>, double>);
  return {DimeOptionKind::kDouble, name, help, 0, def, nullptr, &DimeMemberPath<Path...>::at};
}
// An integer option kept as a double of a hundredth of it.
template <auto... Path>
constexpr DimeOptionField dime_percent(const char* name, int32_t def, const char* help) {
  static_assert(std::is_same_v<DimeMemberType<Path...>, double>);
  return {DimeOptionKind::kPercent, name, help, def, 0, nullptr, &DimeMemberPath<Path...>::at};
}
template <auto... Path>
constexpr DimeOptionField dime_text(const char* name, const char* def, const char* help) {
  using T = DimeMemberType<Path...>;
  static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>);
  return {std::is_same_v<T, std::string> ? DimeOptionKind::kText : DimeOptionKind::kOptionalText,
          name,
          help,
          0,
          0,
          def,
          &DimeMemberPath<Path...>::at};
}
template <auto... Path>
constexpr DimeOptionField dime_choice(const char* name, const char* def,
                                      DimeOptionField::Decode decode, const char* help,
                                      const char* refused = nullptr) {
  static_assert(std::is_same_v<DimeMemberType<Path...>, int32_t>);
  DimeOptionField row{DimeOptionKind::kChoice, name, help, 0, 0, def, &DimeMemberPath<Path...>::at};
  row.decode = decode;
  row.refused = refused;
  return row;
}
// A string option without a member; the class's hook reads it.
constexpr DimeOptionField dime_declared(const char* name, const char* def, const char* help) {
  DimeOptionField row{DimeOptionKind::kDeclared, name, help, 0, 0, def};
  row.saved = false;
  return row;
}
// A member saved in the block that no option sets (a bool or an int32).
template <auto... Path>
constexpr DimeOptionField dime_saved() {
  using T = DimeMemberType<Path...>;
  static_assert(std::is_same_v<T, bool> || std::is_same_v<T, int32_t>);
  return {std::is_same_v<T, bool> ? DimeOptionKind::kFlag : DimeOptionKind::kInt,
          nullptr,
          nullptr,
          0,
          0,
          nullptr,
          &DimeMemberPath<Path...>::at};
}

// --- The generic part -------------------------------------------------------------------------

namespace dime_option_rows {

// Declares every named row in the parser's order.
void declare(const DimeOptionField* rows, int n, AceOptionsParser* parser);
// Reads every named row back into `owner` in the parser's order: 0, or -1 after an error line
// for a name a row's decoder refuses.
[[nodiscard]] int read_back(const DimeOptionField* rows, int n, AceOptionsParser* parser,
                            void* owner);
// The row checks in table order: 0, or -1 after the first failing row's error line.
[[nodiscard]] int check(const DimeOptionField* rows, int n, const void* owner, bool saved);
void save(const DimeOptionField* rows, int n, const void* owner, AceFile* file);
// Reads the saved rows; a flag byte other than 0 or 1 clears `*flags_ok` (any byte other than
// 0 sets the flag when `strict` is false).
void read(const DimeOptionField* rows, int n, void* owner, AceFile* file, bool strict,
          bool* flags_ok);

}  // namespace dime_option_rows

// The class's parser: the rows, then the common limits at the class's defaults.
template <class Owner>
std::unique_ptr<AceOptionsParser> dime_table_parser(const DimeOptionTable<Owner>& table) {
  auto made = std::make_unique<AceOptionsParser>();
  dime_option_rows::declare(table.rows, table.num_rows, made.get());
  if (table.primary) (Owner().*table.primary).append(made.get());
  return made;
}

// Every option from `text` into `*options`: 0, or -1 after an error line with the options
// unchanged.
template <class Owner>
int dime_table_apply(const DimeOptionTable<Owner>& table, AceOptionsParser* parser, Owner* options,
                     const char* text, AceReporter* rep) {
  return dime_parse_options(
      parser, text, rep, table.parse_error, [&table, options, rep](AceOptionsParser* p) {
        Owner parsed = table.apply_from_current ? *options : Owner();
        if (dime_option_rows::read_back(table.rows, table.num_rows, p, &parsed) < 0) return -1;
        if (table.primary) (parsed.*table.primary).assign(p);
        if (dime_option_rows::check(table.rows, table.num_rows, &parsed, false) < 0) return -1;
        if (table.parsed && table.parsed(&parsed, p, rep) < 0) return -1;
        *options = std::move(parsed);
        return 0;
      });
}

// The tagged block: the tag, the common limits, the rows, the tail. 0, or -1 for a tag that is
// none; what writing throws passes on.
template <class Owner>
int dime_table_save(const DimeOptionTable<Owner>& table, const Owner& options, AceFile* file) {
  if (file->put_magic(table.magic) < 0) return ACE_ERROR(table.save_magic_error, -1, -1);
  if (table.primary && (options.*table.primary).save(file) < 0)
    return ACE_ERROR("primaryOptions.save(file)", -1, -1);
  dime_option_rows::save(table.rows, table.num_rows, &options, file);
  if (table.save_tail) table.save_tail(options, file);
  return 0;
}

// The block `dime_table_save` writes: 0, or -1 after an error line for another tag, a short
// block (unless the table lets that throw pass) or values the checks refuse, the options then
// unchanged (or the defaults, for a table whose failed reads reset).
template <class Owner>
int dime_table_read(const DimeOptionTable<Owner>& table, Owner* options, AceFile* file) {
  if (table.failed_read_resets) *options = Owner();
  auto read_block = [&table, options, file]() -> int {
    if (file->get_magic(table.magic) != 0) return ACE_ERROR(table.read_magic_error, -1, -1);
    Owner in;
    if (table.primary && (in.*table.primary).read(file) < 0)
      return ACE_ERROR("primaryOptions.read(file)", -1, -1);
    bool flags_ok = true;
    dime_option_rows::read(table.rows, table.num_rows, &in, file, table.flags_error != nullptr,
                           &flags_ok);
    if (table.read_tail && table.read_tail(&in, file) < 0) return -1;
    if (!flags_ok) return ACE_ERROR(table.flags_error, -1, -1);
    if (dime_option_rows::check(table.rows, table.num_rows, &in, true) < 0) return -1;
    if (table.loaded && table.loaded(in) < 0) return -1;
    *options = std::move(in);
    return 0;
  };
  if (table.cut_block_throws) return read_block();
  try {
    return read_block();
  } catch (const AceException&) {
    return ACE_ERROR((std::string(table.magic) + " block within the file").c_str(), -1, -1);
  }
}
