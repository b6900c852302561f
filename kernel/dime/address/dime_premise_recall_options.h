#pragma once
// The recall options of the PREMISE method: the penalties of the premise comparison, the
// smallest quality at which a stored range is shown as the query, and two switches. Set from an
// option string ("-missing_extension 10 -use_lcs"), copied from another PREMISE method and saved
// as a "PREOP" block. The EXACT set (`get_exact_opt`) makes every difference a mismatch.
//
// Block: "PREOP", missing_extension, incorrect_extension, boundary_fault, parity_fault,
// display_minqual (int32 each), extension_penalty, use_lcs (bool each).

#include <cstdint>

class AceFile;
class AceOptionsParser;
class AceReporter;
template <class Owner>
struct DimeOptionTable;

// Throws: save passes on what writing throws; the rest fails by value.
class DimePremiseRecallOptions {
 public:
  static constexpr const char* kMagic = "PREOP";

  // The fields of these options, one row each, in the order of the block.
  static const DimeOptionTable<DimePremiseRecallOptions>& option_table();
  static AceOptionsParser* get_parser();
  // All penalties 255, display_minqual 255, extension_penalty on, use_lcs off.
  static const DimePremiseRecallOptions& get_exact_opt();

  // Every option from `text` (those not named at their defaults). 0, or -1 after an error line
  // with the options unchanged. A null reporter means the default one.
  [[nodiscard]] int apply(const char* text, AceReporter* rep = nullptr);
  // All seven values of `other`; 0, or -1 for null.
  [[nodiscard]] int configure(const DimePremiseRecallOptions* other);
  [[nodiscard]] int save(AceFile* file) const;
  // -1 with the options unchanged for another tag or a short block.
  [[nodiscard]] int read(AceFile* file);

  bool operator==(const DimePremiseRecallOptions&) const = default;

  int32_t missing_extension = 20;
  int32_t incorrect_extension = 50;
  int32_t boundary_fault = 60;
  int32_t parity_fault = 30;
  int32_t display_minqual = 0;
  bool extension_penalty = false;
  bool use_lcs = false;
};
