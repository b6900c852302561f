// Explanations, in words, of how a scoring model turned three fine lengths (255 per token of
// unit weight) into a quality; the verbose output of the free-form evaluation prints them.

#include <algorithm>
#include <cmath>

#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/score/tera_eval.h"

namespace {

// Turns a scoring result that was computed elsewhere into report lines showing the formula and the
// numbers put into it. The entry point at the end tries the helper for models of single or
// weighted lengths, then the one for combined lengths, and then picks one of the helpers for the
// models that use reductions, tables or settings. The quality is passed in and printed as given;
// what gets recomputed here are intermediate values such as reductions, redundant lengths and the
// length bias. The explanation of VAR calls the entry point again for its inner model, with
// redundant lengths in place of the originals. The bias and VAR explanations read the process-wide
// settings when they print, so they describe the scoring only while those settings are unchanged.
constexpr int kFineLimit = 65536;  // the fine redundancy table covers lengths below this

// Shared by SHORT and LONG. It takes exactly two ints, first the length difference in tokens and
// then its reduction; swapping them would still print, but with the wrong meaning.
const char* const kLengthReductionLine =
    "Length reduction (x = %d) = %d => x for x <= 8 decreasing cost for x > 8 to a maximum of "
    "48.\n";

// Lengths of 65536 or more make the fine REDUNDANT model a plain ratio, so they stand for
// themselves there.
int fine_red(int len, bool plain) {
  // The table gives every length from 65536 up its last entry, so 70000 and 140000 would look
  // equal and their ratio would be lost; the raw length keeps it.
  return plain ? len : TeraEval::fine_redundant(len);
}

void explain_original_length(AceReporter* r, int q, int m, int e) {
  int hi = std::max(q, e);
  // The 0 asks for the quality rather than the negated cost. For q = 510, m = 255 and e = 765 this
  // is 255 * 255 / 765 = 85.
  int original = TeraEval::get_model_func(TeraEval::MAXIMUM, 0)(q, m, e);
  r->ev_iprintf(
      "original length (%d) = 255 * match_weight (%d) / (MAXIMUM(query length (%d), entry length "
      "(%d)) (MAX = %d) )\n",
      original, m, q, e, hi);
}

// The models of the query and entry lengths taken alone or weighted; false for another.
bool explain_length_model(TeraEval::Model model, AceReporter* r, int quality, int q, int m, int e) {
  // A true return means the lines are already printed, so a case added here must return true or
  // the caller will go on to look for another explanation.
  switch (model) {
    case TeraEval::QUERY:
      r->ev_iprintf(
          "QUERY model to calculate final score: quality (%d) = (255 * match length (%d))  / "
          "query length (%d)\n",
          quality, m, q);
      return true;
    // One point is lost per whole missing token: q = 1020 and m = 510 give 255 - 510 / 255 = 253.
    case TeraEval::QUERY_RAW:
      r->ev_iprintf(
          "QUERY_RAW model to calculate final score: quality (%d) = 255 - (query length (%d) - "
          "match length (%d)) / 255\n",
          quality, q, m);
      return true;
    case TeraEval::SHORT: {
      // Whole tokens of the entry left unmatched; the division drops a remainder, so 500 fine
      // units count as 1.
      int x = (e - m) / 255;
      r->ev_iprintf(
          "SHORT model to calculate final score: quality (%d) = (255 * match length (%d))  / "
          "query length (%d) - length reduction ((entry length (%d) - match_length (%d)) / 255)\n",
          quality, m, q, e, m);
      // A match longer than the entry makes the difference negative; the reduction is then shown
      // as 0 and the table is not asked for a negative length.
      r->ev_iprintf(kLengthReductionLine, x, e - m < 0 ? 0 : TeraEval::length_reduction(x));
      return true;
    }
    // The 8 balances the weights 7 and 1, so three equal lengths still give 255. With q = 510, m =
    // 510 and e = 1020 the formula gives 1040400 / 4590 = 226, against 170 for MEAN and 136 for
    // EM_ENTRY, which puts the weight on the entry.
    case TeraEval::EM_QUERY:
      r->ev_iprintf(
          "EM_QUERY model to calculate final score: quality (%d) = (255 * 8 * match length (%d))  "
          "/ (7 * query length(%d) + entry length (%d))\n",
          quality, m, q, e);
      return true;
    case TeraEval::MEAN:
      r->ev_iprintf(
          "MEAN model to calculate final score: quality (%d) = (255 * 2 * match length (%d))  / "
          "(query length (%d) + entry length (%d))\n",
          quality, m, q, e);
      return true;
    case TeraEval::EM_ENTRY:
      r->ev_iprintf(
          "EM_ENTRY model to calculate final score: quality (%d) = (255 * 8 * match length (%d))  "
          "/ (query length (%d) + 7 * entry length(%d))\n",
          quality, m, q, e);
      return true;
    case TeraEval::LONG: {
      // Mirror of SHORT: here the unmatched part of the query is what costs.
      int x = (q - m) / 255;
      int reduction = q - m < 0 ? 0 : TeraEval::length_reduction(x);
      r->ev_iprintf(
          "LONG model to calculate final score: quality (%d) = (255 * match length(%d))  / entry "
          "length(%d) - length reduction (%d) ((query length (%d) - match_length(%d)) / 255)\n",
          quality, m, e, reduction, q, m);
      r->ev_iprintf(kLengthReductionLine, x, reduction);
      return true;
    }
    case TeraEval::ENTRY:
      r->ev_iprintf(
          "ENTRY model to calculate final score: quality (%d) = (255 * match length(%d))  / entry "
          "length (%d)\n",
          quality, m, e);
      return true;
    case TeraEval::ENTRY_RAW:
      r->ev_iprintf(
          "ENTRY_RAW model to calculate final score: quality (%d) = 255 - (entry length (%d) - "
          "match length (%d)) / 255\n",
          quality, e, m);
      return true;
    default:
      return false;
  }
}

// The models of both lengths combined; false for another.
bool explain_combined_model(TeraEval::Model model, AceReporter* r, int quality, int q, int m,
                            int e) {
  const int hi = std::max(q, e), lo = std::min(q, e);
  switch (model) {
    // The match is subtracted once because it is counted in both lengths: q = 510, e = 1020 and m
    // = 255 give 65025 / 1275 = 51.
    case TeraEval::UNION:
      r->ev_iprintf(
          "UNION model to calculate final score: quality (%d) = (255 * match length(%d))  / (query "
          "length (%d) + entry length (%d) - match length (%d))\n",
          quality, m, q, e, m);
      return true;
    case TeraEval::MAXIMUM:
      r->ev_iprintf(
          "MAXIMUM model to calculate final score: quality (%d) = (255 * match length (%d))  / "
          "MAXIMUM(query length(%d), entry length(%d)) (MAX = %d)\n",
          quality, m, q, e, hi);
      return true;
    case TeraEval::MINIMUM:
      r->ev_iprintf(
          "MINIMUM model to calculate final score: quality (%d) = (255 * match length (%d))  / "
          "MINIMUM(query length (%d), entry length (%d)) (MIN = %d)\n",
          quality, m, q, e, lo);
      return true;
    case TeraEval::PRODUCT:
      r->ev_iprintf(
          "PRODUCT model to calculate final score: quality (%d) = (255 * match length (%d) * match "
          "length (%d))  / (query length (%d) * entry length (%d))\n",
          quality, m, m, q, e);
      return true;
    case TeraEval::GEO: {
      // Multiplied as double because two lengths of 51000 (200 tokens each) already exceed a
      // 32-bit int.
      double qe = static_cast<double>(q) * e;
      r->ev_iprintf(
          "GEO model to calculate final score: quality (%d) = (255 * match length(%d))  / square "
          "root(query length (%d) * entry length(%d)) (square root = %.2f)\n",
          quality, m, q, e, qe > 0 ? std::sqrt(qe) : 0.0);
      // The square root is taken only of a positive product, so an empty side prints 0.00 and a
      // negative length cannot print a NaN.
      return true;
    }
    case TeraEval::ERROR:
      r->ev_iprintf("ERROR model to calculate final score:\n");
      if (q < e) {
        r->ev_iprintf(
            "query length (%d) < entry length (%d) : quality (%d) = (255 * match length (%d))  / "
            "query length (%d)\n",
            q, e, quality, m, q);
      } else {
        // When the query is at least as long as the entry, its surplus is added to the match. For
        // q = 1020, e = 765 and m = 510 the effective length is 765 and the quality 255 * 765 /
        // 1020 = 191.
        int t = q - e + m;
        r->ev_iprintf(
            "effective length (%d) = query length (%d) - entry length (%d) + match length (%d)\n",
            t, q, e, m);
        // Reached for example when both sides are equally long and nothing matches; the ratio is
        // then left out and only the quality is reported.
        if (t < 1)
          r->ev_iprintf("effective length (%d) <= 0 : quality = %d\n", t, quality);
        else
          r->ev_iprintf("quality (%d) = 255 * effective length (%d) / query length (%d)\n", quality,
                        t, q);
      }
      return true;
    case TeraEval::RAW:
      r->ev_iprintf(
          "RAW model to calculate final score: quality (%d) = 255 - (MAXIMUM(query length (%d), "
          "entry length (%d)) (MAX = %d) - match length (%d)) / 255\n",
          quality, q, e, hi, m);
      return true;
    default:
      return false;
  }
}

// REDUNDANT: the redundant lengths of the match and of the longer side.
void explain_redundant(AceReporter* r, int quality, int q, int m, int e) {
  const int hi = std::max(q, e);
  // One long length switches all three to raw values. Mixing a table value with a raw length would
  // put the two sides of the ratio on different scales.
  bool plain = q >= kFineLimit || m >= kFineLimit || e >= kFineLimit;
  int red_m = fine_red(m, plain), red_hi = fine_red(hi, plain);
  r->ev_iprintf("Redundant match length (%d) = redundant (match length (%d))\n", red_m, m);
  r->ev_iprintf(
      "Maximum redundant length (%d) = redundant(MAXIMUM(query length (%d), entry length (%d) "
      "(MAX = %d))) \n",
      red_hi, q, e, hi);
  r->ev_iprintf(
      "REDUNDANT model to calculate final score: quality (%d) = (255 * redundant match length "
      "(%d)) / (maximum redundant length  (%d)))\n",
      quality, red_m, red_hi);
}

// PARTIAL: the strong reductions of both lengths.
void explain_partial(AceReporter* r, int quality, int q, int m, int e) {
  const int hi = std::max(q, e), lo = std::min(q, e);
  // The reductions work on whole tokens, so a fine length of 764 counts as 2.
  int er = TeraEval::strong_reduction(e / 255), qr = TeraEval::strong_reduction(q / 255);
  r->ev_iprintf(
      "PARTIAL model to calculate final score. Strong reduction 4 points for x <= 8 and up to "
      "a maximum of 128.\n");
  r->ev_iprintf("Entry reduction (%d): strong reduction (entry length (%d) / 255)\n", er, e);
  r->ev_iprintf("Query reduction (%d): strong reduction (query length (%d) / 255)\n", qr, q);
  // Either way the shorter side is the divisor, the longer side's reduction scales the match and
  // the shorter side's reduction is added back. Equal lengths take the second form, where both
  // reductions are the same and the choice makes no difference.
  if (q < e)
    r->ev_iprintf(
        "Quality (%d) = (255 - entry reduction (%d)) * match length (%d) / query length (%d) + "
        "query reduction(%d)\n",
        quality, er, m, q, qr);
  else
    r->ev_iprintf(
        "Quality (%d) = (255 - query reduction (%d)) * match length (%d) / entry length (%d) + "
        "entry reduction(%d)\n",
        quality, qr, m, e, er);
  // The shorter length is the divisor below, so an empty side skips this step.
  if (lo != 0) {
    // The value before the cap is rebuilt because only the final quality was passed in. The 64-bit
    // product matters: 255 * m overflows an int once m passes 8421504.
    long long raw = TeraEval::strong_reduction(lo / 255) +
                    static_cast<long long>(255 - TeraEval::strong_reduction(hi / 255)) * m / lo;
    // A value of exactly 255 stands when the match covers one side completely. With q = m = e the
    // two reductions cancel, s + (255 - s) = 255, and no cap is reported.
    if (raw > 255 || (raw == 255 && m != q && m != e))
      r->ev_iprintf("Reduced final quality to 254 to indicate it is not a perfect hit\n");
  }
}

// BIAS and SWAP_BIAS: the bias length of the reduced entry (query) length.
void explain_bias(TeraEval::Model model, AceReporter* r, int q, int m, int e) {
  bool swap = model == TeraEval::SWAP_BIAS;
  // The length table is indexed by this value, with 256 as the divisor: a fine length of 1024
  // reads entry 4. The divisor also appears in the printed text, so the two must change together.
  int reduced = (swap ? q : e) / 256;
  r->ev_iprintf(swap ? "SWAP BIAS model to calculate final score\n"
                     : "BIAS model to calculate final score\n");
  if (swap)
    r->ev_iprintf("reduced length (%d) = query length (%d) / 256\n", reduced, q);
  else
    r->ev_iprintf("reduced length (%d) = entry length (%d) / 256\n", reduced, e);
  explain_original_length(r, q, m, e);
  r->ev_iprintf(swap ? "Bias length (%d) for reduced query length (%d)\n"
                     : "Bias length (%d) for reduced entry length (%d)\n",
                TeraEval::get_length_bias(reduced), reduced);
}
// VAR: the inner model over the redundant lengths.
void explain_var(AceReporter* r, int quality, int q, int m, int e) {
  // The same lengths the fine VAR computation hands to its inner model.
  int sq = q, sm = m, se = e;
  // All three lengths are shifted together to keep their proportions, even if only one is too
  // long. Lengths of 131072, 65536 and 131072 become 512, 256 and 512; two rounds are enough for
  // any int.
  while (sq >= kFineLimit || sm >= kFineLimit || se >= kFineLimit) {
    sq >>= 8;
    sm >>= 8;
    se >>= 8;
  }
  int rq = TeraEval::fine_redundant(sq), rm = TeraEval::fine_redundant(sm),
      re = TeraEval::fine_redundant(se);
  r->ev_iprintf("VAR model to calculate final score\n");
  // These lines show the length as passed in beside the redundant value of the shifted one.
  r->ev_iprintf("Redundant query length (%d) = redundant (query length (%d))\n", rq, q);
  r->ev_iprintf("Redundant match length (%d) = redundant (match length (%d))\n", rm, m);
  r->ev_iprintf("Redundant entry length (%d) = redundant (entry length (%d))\n", re, e);
  r->ev_iprintf("Final score calculated by the internal model of the redundant lengths:\n");
  TeraEval::Model inner = TeraEval::get_model_enum(TeraEval::get_var_model());
  // The test keeps VAR from explaining itself without end, so the recursion goes one level deep.
  // The inner model receives the redundant lengths but the same final quality.
  if (inner != TeraEval::VAR) TeraEval::print_fine_eval_model(inner, r, quality, rq, rm, re);
}

}  // namespace

void TeraEval::print_fine_eval_model(Model model, AceReporter* reporter, int quality, int query_len,
                                     int match_len, int entry_len) {
  AceReporter* r = AceReporter::of(reporter);
  const int q = query_len, m = match_len, e = entry_len;
  // The order of the two calls does not matter, since their cases do not overlap; the short
  // circuit ensures that a model explained by the first is not passed to the second.
  if (explain_length_model(model, r, quality, q, m, e) ||
      explain_combined_model(model, r, quality, q, m, e))
    return;
  switch (model) {
    case REDUNDANT:
      explain_redundant(r, quality, q, m, e);
      break;
    case PARTIAL:
      explain_partial(r, quality, q, m, e);
      break;
    case BIAS:
    case SWAP_BIAS:
      explain_bias(model, r, q, m, e);
      break;
    case VAR:
      explain_var(r, quality, q, m, e);
      break;
    // NO_MODEL ends here, and so would a new model that was given no case in any of the three
    // switches.
    default:
      r->ev_iprintf("Unknown or user specified model used to calculate final score.\n");
      break;
  }
}
