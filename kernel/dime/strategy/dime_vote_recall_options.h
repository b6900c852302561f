#pragma once
// The recall options of the VOTE strategy: how the votes of its sub-methods are combined (the
// best biased and penalised quality, or a weighted mean), a quality at which the recall stops
// asking further sub-methods, and four lists with one entry per sub-method: the call mode it
// is asked in, its weight, its bias and its penalty. Set from an option string
// ("-combination MEAN -weight_list 2 1 -submode_list exact ? none"), copied from another VOTE
// strategy and saved as a "VSROP" block.
//
// A sub-method beyond a list's length takes the list's default: APPROX, weight 1, bias 0,
// penalty 0. A list the option text does not name keeps its earlier entries.
//
// Block: "VSROP", the mean flag (one byte), stop_threshold, the four counts (sub-modes,
// weights, biases, penalties), then the four lists in that order, each an 8-aligned block of
// int32 (also when empty).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/dast/frame/dast_options.h"

class AceFile;
class AceOptionsParser;
class AceReporter;
template <class Owner>
struct DimeOptionTable;

// Throws: save passes on what writing throws; the rest fails by value.
class DimeVoteRecallOptions {
 public:
  static constexpr const char* kMagic = "VSROP";
  static constexpr int32_t kSubMode = DastOptions::APPROX;
  static constexpr int32_t kWeight = 1;
  static constexpr int32_t kBias = 0;
  static constexpr int32_t kPenalty = 0;
  // Upper bound of entries one saved list may announce (a VOTE holds at most 64 sub-methods;
  // option texts may list more, which are never read).
  static constexpr int32_t kMaxListLength = 1 << 16;

  // The fields of these options, one row each, in the order of the block.
  static const DimeOptionTable<DimeVoteRecallOptions>& option_table();
  // The process-wide parser of these options, filled on first use.
  static AceOptionsParser* get_parser();

  // The options of `text`: stop_threshold and the combination from the text or their defaults,
  // each list named replaced, the others kept. 0, or -1 after an error line with the options
  // unchanged (unknown option, a list word that is no integer).
  [[nodiscard]] int apply(const char* text, AceReporter* rep);
  // Copies every value; 0, -1 for null.
  [[nodiscard]] int configure(const DimeVoteRecallOptions* other);
  // The "VSROP" block. `read` gives -1 with the options as after construction for another
  // tag, a short block, a flag byte other than 0 or 1, counts that the block cannot hold, or a
  // sub-mode outside the call modes and -1.
  [[nodiscard]] int save(AceFile* file) const;
  [[nodiscard]] int read(AceFile* file);

  // The entries of sub-method i, the defaults beyond the lists.
  int32_t sub_mode(int i) const { return at(subModes, i, kSubMode); }
  int32_t weight(int i) const { return at(weights, i, kWeight); }
  int32_t bias(int i) const { return at(biases, i, kBias); }
  int32_t penalty(int i) const { return at(penalties, i, kPenalty); }

  // The list forms of option texts: blanks separate words, an empty text is an empty list.
  // Call modes by name or one-character form, -1 for "none" and "noop"; integers in decimal.
  // 0, or -1 (list untouched) for a word that is no integer or names no mode (refused with the
  // names allowed, DastOptions::read_call_mode).
  [[nodiscard]] static int string_to_modes(const char* text, std::vector<int32_t>* out);
  [[nodiscard]] static int string_to_ints(const char* text, std::vector<int32_t>* out);

  bool operator==(const DimeVoteRecallOptions&) const = default;

  bool mean = false;
  int32_t stop_threshold = 0;
  std::vector<int32_t> subModes;
  std::vector<int32_t> weights;
  std::vector<int32_t> biases;
  std::vector<int32_t> penalties;

 private:
  static int32_t at(const std::vector<int32_t>& list, int i, int32_t def) {
    return i >= 0 && i < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(i)] : def;
  }
};
