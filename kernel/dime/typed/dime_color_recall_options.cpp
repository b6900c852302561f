/*
 * Holds the recall settings of colour queries and picks the half distance and hit circle for a
 * call mode. One static table describes the fields, and parsing, saving and reading all run
 * through it, so a field missing there is neither set from text nor stored.
 */
#include "kernel/dime/typed/dime_color_recall_options.h"

#include <iterator>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_option_table.h"

namespace {

using O = DimeColorRecallOptions;

// The detect level of a call, -1 for any other call.
int detect_level(DastOptions::Call call) {
  // Relies on DETECT0 to DETECT9 being consecutive: DETECT3 gives 3. The range test also keeps the
  // result a valid index into the ten fixed half distances.
  const int level = static_cast<int>(call) - static_cast<int>(DastOptions::DETECT0);
  return level >= 0 && level < 10 ? level : -1;
}

}  // namespace

const DimeOptionTable<O>& DimeColorRecallOptions::option_table() {
  // The row order is the order in the saved block, so moving or inserting a row changes what older
  // blocks mean. The defaults repeat the member initialisers in the class; change both together.
  // The array is static because the table keeps a pointer to it.
  static const DimeOptionField rows[] = {
      dime_int<&O::lum_weight>("lum_weight", 60,
                               "Luminance (z-axis) weight. only used when matching in HSV or YUV"),
      dime_int<&O::half_approx>("half_approx", 32, "Half distance in units to use in approx mode"),
      dime_int<&O::hitcircle_approx>(
          "hitcircle_approx", 10, "Distance in units that is still a perfect hit in approx mode"),
      dime_int<&O::half_complete>("half_complete", 36,
                                  "Half distance in units to use in complete mode"),
      dime_int<&O::hitcircle_complete>(
          "hitcircle_complete", 12,
          "Distance in units that is still a perfect hit in complete mode"),
      dime_int<&O::half_detect>("half_detect", 48, "Half distance in units to use in detect mode"),
      dime_int<&O::hitcircle_detect>(
          "hitcircle_detect", 16, "Distance in units that is still a perfect hit in detect mode"),
  };
  static const DimeOptionTable<O> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(\"COROP\")",
                                        .read_magic_error = "version = file->get_magic(\"COROP\")",
                                        .primary = &O::primaryOptions};
  return table;
}

AceOptionsParser* DimeColorRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

int DimeColorRecallOptions::apply(const char* text, AceReporter* rep) {
  return dime_table_apply(option_table(), get_parser(), this, text, rep);
}

int DimeColorRecallOptions::configure(const DimeColorRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  *this = *other;
  return 0;
}

int DimeColorRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), *this, file);
}

int DimeColorRecallOptions::read(AceFile* file) {
  return dime_table_read(option_table(), this, file);
}

int32_t DimeColorRecallOptions::get_half_dist(DastOptions::Call call) const {
  if (call == DastOptions::EXACT) return 1;
  if (call == DastOptions::COMPLETE) return half_complete;
  if (call == DastOptions::DETECT) return half_detect;
  const int level = detect_level(call);
  // DETECT5 gives 32 from the fixed list, which no option changes; a call that is no detect level
  // falls back to half_approx.
  return level >= 0 ? color_detect_half_dist[level] : half_approx;
}

int32_t DimeColorRecallOptions::get_hit_circle(DastOptions::Call call) const {
  if (call == DastOptions::EXACT) return 0;
  if (call == DastOptions::COMPLETE) return hitcircle_complete;
  if (call == DastOptions::DETECT) return hitcircle_detect;
  // The numbered levels have no hit circle, so even a small distance lowers the score: DETECT5
  // gives 0, while APPROX gives 10 by default.
  return detect_level(call) >= 0 ? 0 : hitcircle_approx;
}
