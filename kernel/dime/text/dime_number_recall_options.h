#pragma once
// The recall options of the NUMBER method: the common limits, transposition, whether queries
// are left-filled, whether "*" is a wildcard, and the matching mode and scoring model. Set from
// an option string, copied from another NUMBER method, saved as a "NUROP" block. The per-call
// options of a lookup are a copy changed by the call mode (the constructor of a call).

#include <cstdint>

#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/frame/dime_recall_options.h"
#include "kernel/tera/score/tera_eval.h"

class AceFile;
class AceOptionsParser;
class AceReporter;
template <class Owner>
struct DimeOptionTable;

// Throws: save passes on what writing throws; the rest fails by value.
class DimeNumberRecallOptions {
 public:
  static constexpr const char* kMagic = "NUROP";

  DimeNumberRecallOptions() = default;
  // The options of one lookup in `call`: a copy of `options` changed by the call mode.
  DimeNumberRecallOptions(DastOptions::Call call, const DimeNumberRecallOptions& options);

  // The fields of these options, one row each, in the order of the block.
  static const DimeOptionTable<DimeNumberRecallOptions>& option_table();
  static AceOptionsParser* get_parser();

  // 0, or -1 after an error line with the options unchanged (a parse failure, an "eval_model"
  // naming no model).
  [[nodiscard]] int apply(const char* text, AceReporter* rep);
  [[nodiscard]] int configure(const DimeNumberRecallOptions* other);
  // The "NUROP" block; `read` gives -1 (another tag not consumed, the options unchanged) for
  // another tag, a short block or values no option string could give.
  [[nodiscard]] int save(AceFile* file) const;
  [[nodiscard]] int read(AceFile* file);

  bool operator==(const DimeNumberRecallOptions&) const = default;

  DimeRecallOptions common;
  bool do_transpose = false;
  bool no_normalization = false;
  bool allow_wildcards = false;
  int32_t eval_model = TeraEval::MAXIMUM;
  int32_t eval_type = TeraEval::SEQ;
};
