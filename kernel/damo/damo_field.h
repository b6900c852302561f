#pragma once
// One output field of an extraction. A field takes one source value, or combines the values of
// its sub-fields (themselves fields) with a separator, then normalises the result with an
// optional transform. Its list of values per source record may hold several values (sub-fields
// or a control transform that yields several) or none (the extraction then drops the record).
//
//   auto* name = new DamoField("NAME");
//   auto* first = new DamoField("first");  first->set_source(0);
//   auto* last = new DamoField("last");    last->set_source(1);
//   name->add_subfield(first);  name->add_subfield(last);  name->set_concat(" ");
//   name->set_transform(TeraTransform::factory("UPPER"));
//   char** values;  int n = name->transform(record, count, &values, &arena);
//
// Every value a field yields has its CR, LF and TAB characters, and its own separator
// character, replaced by blanks: the values go into TAB-separated lines and never break one.

#include <cstdint>
#include <memory>

class AceAttach;
class TeraTransform;

// Throws AceException: transform for a source index outside the record and what its transform
// throws; the setters fail by value.
class DamoField {
 public:
  static constexpr int kMaxSubfields = 256;

  explicit DamoField(const char* name);
  ~DamoField();
  DamoField(const DamoField&) = delete;
  DamoField& operator=(const DamoField&) = delete;

  // Index of the source value taken by a field without sub-fields; -1 (the default) yields the
  // empty value. 0.
  int set_source(int index);
  // Takes `subfield` over and returns 0; -1 when kMaxSubfields are held already, and then the
  // field is unchanged and the caller keeps `subfield`.
  [[nodiscard]] int add_subfield(DamoField* subfield);
  // Separator between sub-field values (copied); "" by default. 0.
  int set_concat(const char* separator);
  // A further character replaced by a blank in every value (TAB by default). 0.
  int set_field_sep(int character);
  // Normalisation after the sub-fields are combined; replaces and deletes the previous one. 0.
  int set_transform(TeraTransform* transform);
  // Called on every value for its side effects only (results discarded); owned like the
  // transform. 0.
  int set_statistic(TeraTransform* statistic);
  // Keeps the transform's result per distinct input value for the field's life. 1.
  int set_use_cache();
  // Uses the transform's list form, so one value may become several or none. 1.
  int set_use_control();
  const char* get_name() const;

  // The values the field yields for the source values v[0..n-1]; their count. 0 (and a null
  // list) when it yields nothing. The list is in `arena`; a value that needs no cleaning is
  // not copied, so it may be a source value itself or a result the cache keeps. A missing
  // source value stays missing and is never handed to a transform. Throws AceException "Field
  // source out of range" when the source index is n or more; exceptions of transforms pass through.
  int transform(char* const* values, int n, char*** out, AceAttach* arena);

  // Combines n value lists into lines: m is the largest count (0 when none is positive), and
  // line k joins, per list j, its value k or, when it is shorter, its last value, with
  // `separator`. A missing value, and every value of a list of count 0 or less, counts as
  // empty. Returns m with the lines in `arena` (a null list for m = 0).
  static int combine_repeats(int n, const int* counts, char** const* lists, const char* separator,
                             char*** out, AceAttach* arena);
  static int combine_repeats(int n, const int* counts, char** const* lists, char separator,
                             char*** out, AceAttach* arena);

 private:
  struct State;
  std::unique_ptr<State> state;
};
