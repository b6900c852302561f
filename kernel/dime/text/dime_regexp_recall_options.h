#pragma once
// The recall options of the REGEXP method: whether candidates are matched without regard to
// character case. Set from an option string ("-ignore_case"), copied from another REGEXP
// method and saved as an "RXROP" block (the tag, then the flag as one byte).

class AceFile;
class AceOptionsParser;
class AceReporter;
template <class Owner>
struct DimeOptionTable;

// Throws: save passes on what writing throws; the rest fails by value.
class DimeRegexpRecallOptions {
 public:
  static constexpr const char* kMagic = "RXROP";

  // The fields of these options, one row each, in the order of the block.
  static const DimeOptionTable<DimeRegexpRecallOptions>& option_table();
  // The process-wide parser of these options, filled on first use.
  static AceOptionsParser* get_parser();

  // 0, or -1 after an error line with the options unchanged.
  [[nodiscard]] int apply(const char* text, AceReporter* rep);
  [[nodiscard]] int configure(const DimeRegexpRecallOptions* other);
  [[nodiscard]] int save(AceFile* file) const;
  // -1 (nothing consumed of another tag, the options unchanged) for another tag, a short block
  // or a flag byte other than 0 and 1.
  [[nodiscard]] int read(AceFile* file);

  bool operator==(const DimeRegexpRecallOptions&) const = default;

  bool ignore_case = false;
};
