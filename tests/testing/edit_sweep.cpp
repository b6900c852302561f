/*
 * Draws the random queries and entry blocks of a sweep from one generator, and compares the words
 * a kernel left with the bits wanted for each entry. edit_random_round makes the inputs, its
 * matches() feeds the scalar references, and edit_words_agree names the first word and lowest lane
 * that differ.
 */
#include "testing/edit_sweep.h"

#include <bit>

std::string edit_random_position(std::mt19937_64& rng, int alphabet, int one_in, bool separators) {
  // One draw decides the kind, so the cases exclude each other. Without `separators`, pick 2 falls
  // through to a plain token.
  const int pick = static_cast<int>(rng() % one_in);
  if (pick == 0) return edit_tokens("?");
  if (pick == 1) return edit_tokens("[") + edit_random_word(rng, 2, alphabet) + edit_tokens("]");
  if (pick == 2 && separators) return edit_tokens("!");
  return edit_random_word(rng, 1, alphabet);
}

std::string edit_random_query(std::mt19937_64& rng, int q, int alphabet, int one_in,
                              bool separators) {
  std::string query;
  for (int k = 0; k < q; ++k) query += edit_random_position(rng, alphabet, one_in, separators);
  return query;
}

std::vector<std::string> edit_random_entries(std::mt19937_64& rng, int len, int alphabet) {
  // The second draw happens only in the quarter of cases with a random count, and even that may
  // give 64.
  const int count = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % 64) : 64;
  std::vector<std::string> entries(count);
  for (auto& e : entries) e = edit_random_word(rng, len, alphabet);
  return entries;
}

uint64_t edit_live_lanes(int count) {
  // Shifting a 64-bit word by 64 is undefined, so a full block needs its own case; count 3 gives
  // binary 111.
  return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
}

std::string EditSweepRound::where(uint64_t bad) const {
  // For bad = 0 this is 64, which no entry has, so the text says "(none)".
  const int lane = std::countr_zero(bad);
  return "query " + edit_readable(query) + " entry " +
         (lane < count() ? entries[lane] : std::string("(none)")) + " lane " + std::to_string(lane);
}

std::vector<EditMatches> EditSweepRound::matches() const {
  const std::vector<EditPosition> positions = edit_positions(query);
  std::vector<EditMatches> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(edit_ref_matches(positions, e));
  return out;
}

EditSweepRound edit_random_round(std::mt19937_64& rng, int alphabets, int one_in, bool separators) {
  EditSweepRound round;
  // The order of these draws fixes the inputs of a seed; reordering them changes every later
  // round.
  round.len = 1 + static_cast<int>(rng() % 20);
  round.q = 1 + static_cast<int>(rng() % 20);
  round.alphabet = 2 + static_cast<int>(rng() % alphabets);
  round.query = edit_random_query(rng, round.q, round.alphabet, one_in, separators);
  round.entries = edit_random_entries(rng, round.len, round.alphabet);
  return round;
}

testing::AssertionResult edit_words_agree(const EditRun& run,
                                          const std::vector<std::vector<bool>>& want,
                                          const EditSweepRound& round, const char* word) {
  const int words = static_cast<int>(want.at(0).size());
  // The count is checked before the bits, so the loop reads only words the kernel reported, and a
  // negative r fails here.
  if (run.r != words)
    return testing::AssertionFailure() << "returned " << run.r << ", want " << words << " for q "
                                       << round.q << " len " << round.len;
  for (int i = 0; i < words; ++i) {
    const uint64_t expect = edit_lane_bits(round.count(), [&](int lane) { return want[lane][i]; });
    // Lanes past the last entry are masked out, since `expect` has zeros there whatever the kernel
    // left.
    const uint64_t bad = (run.help[0][i] ^ expect) & round.live();
    if (bad != 0) return testing::AssertionFailure() << round.where(bad) << " " << word << " " << i;
  }
  return testing::AssertionSuccess();
}
