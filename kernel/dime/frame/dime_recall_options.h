#pragma once
// The three limits every text method's recall options begin with: the lowest quality a
// candidate may have, how far below the best candidate it may fall, and how many candidates a
// lookup aims at. They become the limits of every result and scan graph a lookup creates.
//
//   DimeRecallOptions common;
//   common.append(parser);            // declares "min_value", "max_dist", "num_cands"
//   parser->parse("-num_cands 10", rep);
//   common.assign(parser);            // 190, 255, 10
//
// Saved inside the owner's tagged block as three 32-bit ints; the block has no tag of its own.

#include <cstdint>

class AceFile;
class AceOptionsParser;

// A saved flag of a method block: one byte 0 or 1; any other byte clears `*ok` (a block this
// system did not write).
bool dime_read_flag(AceFile* file, bool* ok);

// Throws: save passes on what writing throws, read what a cut block throws; the rest fails by
// value.
class DimeRecallOptions {
 public:
  static constexpr int32_t kMinValue = 190;
  static constexpr int32_t kMaxDist = 255;
  static constexpr int32_t kNumCands = 2500;

  // Declares the three options with this object's values as defaults; the recall parsers of
  // the text methods call it last, on an object holding the defaults, so that the three follow
  // the method's own options in the help text.
  void append(AceOptionsParser* parser) const;
  // The three values of a parser that has just parsed an option string.
  void assign(AceOptionsParser* parser);
  // Copies the three values; 0.
  [[nodiscard]] int configure(const DimeRecallOptions* other);
  // min_value, max_dist, num_cands as 32-bit ints; 0. Both throw AceException as the file does.
  [[nodiscard]] int save(AceFile* file) const;
  [[nodiscard]] int read(AceFile* file);

  bool operator==(const DimeRecallOptions&) const = default;

  int32_t min_value = kMinValue;
  int32_t max_dist = kMaxDist;
  int32_t num_cands = kNumCands;
};
