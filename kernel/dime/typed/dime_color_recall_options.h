#pragma once
// The recall options of the COLOR method: the common limits (190, 65, 250 here), the weight of
// value differences against chroma differences, and per call mode the half distance (a colour
// that far beyond the hit circle scores 127) and the hit circle (a distance that still scores
// 255). Set from an option string ("-half_approx 20 -lum_weight 100"), copied from another
// COLOR method and saved as a "COROP" block.
//
//   call mode                        half distance              hit circle
//   EXACT                            1                          0
//   COMPLETE / DETECT                half_complete / half_detect hitcircle_complete / _detect
//   DETECT0 .. DETECT9               1 8 12 16 25 32 50 64 100 128 (fixed)   0
//   APPROX and every other mode      half_approx                hitcircle_approx
//
// Block: "COROP", min_value, max_dist, num_cands, lum_weight, half_approx, hitcircle_approx,
// half_complete, hitcircle_complete, half_detect, hitcircle_detect (int32 each).

#include <cstdint>

#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/frame/dime_recall_options.h"

class AceFile;
class AceOptionsParser;
class AceReporter;
template <class Owner>
struct DimeOptionTable;

// The half distances of DETECT0 .. DETECT9.
inline constexpr int32_t color_detect_half_dist[10] = {1, 8, 12, 16, 25, 32, 50, 64, 100, 128};

// Throws: save passes on what writing throws; the rest fails by value.
class DimeColorRecallOptions {
 public:
  static constexpr const char* kMagic = "COROP";

  DimeColorRecallOptions() : primaryOptions{190, 65, 250} {}
  virtual ~DimeColorRecallOptions() = default;
  DimeColorRecallOptions(const DimeColorRecallOptions&) = default;
  DimeColorRecallOptions& operator=(const DimeColorRecallOptions&) = default;

  // The fields of these options, one row each, in the order of the block.
  static const DimeOptionTable<DimeColorRecallOptions>& option_table();
  static AceOptionsParser* get_parser();

  // Every option from `text` (those not named at their defaults). 0, or -1 after an error line
  // with the options unchanged.
  [[nodiscard]] int apply(const char* text, AceReporter* rep);
  // All ten values of `other`; 0, -1 for null.
  [[nodiscard]] int configure(const DimeColorRecallOptions* other);
  [[nodiscard]] int save(AceFile* file) const;
  // -1 with the options unchanged for another tag or a short block.
  [[nodiscard]] int read(AceFile* file);

  int32_t get_half_dist(DastOptions::Call call) const;
  int32_t get_hit_circle(DastOptions::Call call) const;

  bool operator==(const DimeColorRecallOptions&) const = default;

  DimeRecallOptions primaryOptions;
  int32_t lum_weight = 60;
  int32_t half_approx = 32;
  int32_t hitcircle_approx = 10;
  int32_t half_complete = 36;
  int32_t hitcircle_complete = 12;
  int32_t half_detect = 48;
  int32_t hitcircle_detect = 16;
};
