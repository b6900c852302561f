#pragma once
// The display options of the UUID method: capital letters and no separators when a value is
// shown. Set from an option string ("-capital -no_sep"), copied from another UUID method and
// saved as a "UUROP" block.
//
// Block: "UUROP", capital, no_sep (one byte 0 or 1 each).

class AceFile;
class AceOptionsParser;
class AceReporter;
template <class Owner>
struct DimeOptionTable;

// Throws: save passes on what writing throws, read what a cut block throws (the method's block
// reports it); the rest fails by value.
class DimeUuidRecallOptions {
 public:
  static constexpr const char* kMagic = "UUROP";

  // The fields of these options, one row each, in the order of the block.
  static const DimeOptionTable<DimeUuidRecallOptions>& option_table();
  // The process-wide parser of these options, filled on first use.
  static AceOptionsParser* get_parser();

  // Both flags from `text`; 0, or -1 after an error line with the options unchanged.
  [[nodiscard]] int apply(const char* text, AceReporter* rep);
  [[nodiscard]] int configure(const DimeUuidRecallOptions* other);
  [[nodiscard]] int save(AceFile* file) const;
  // -1 with the options unchanged for another tag or a flag byte other than 0 or 1.
  [[nodiscard]] int read(AceFile* file);
  bool operator==(const DimeUuidRecallOptions&) const = default;

  bool capital = false;
  bool no_sep = false;
};
