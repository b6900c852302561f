/*
 * Turns a rescale configuration into a table with one output for each match quality 0..255.
 * create_rescale picks the subclass for the configured shape, and its constructor fills the whole
 * table through one shared helper, so the shapes differ mainly in the formula they pass. Text
 * settings are translated beforehand: shape names to numbers, and the custom list to an array that
 * must be in place before a custom rescale is created.
 */
#include "kernel/tera/measure/tera_rescale.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kernel/ace/ace_reporter.h"

namespace {

// Indexed by shape number, so the order must follow the enum: enum_from_str returns the index
// itself.
constexpr const char* kShapeNames[] = {"IDENTITY", "MANDATORY", "OPTIONAL", "FILTER",
                                       "NOT",      "CUSTOM",    "RESCALE"};

// Takes a long long so that a quality minus an extreme penalty cannot overflow before it is
// limited.
int clamp(long long x) {
  return static_cast<int>(std::min<long long>(std::max<long long>(x, 0), 255));
}

// Fills `table` from `value(q, t0)`, then lets perfect hits keep 255 when asked. Every value
// is computed from its own quality, so thresholds outside 0..255 never index the table.
template <class F>
void fill(int* table, const TeraRescaleConfig& config, bool honours_keep_perfect, F&& value) {
  const int t0 = std::max(config.threshold, 0);
  for (int q = 0; q < 256; ++q) table[q] = value(q, t0);
  // Runs last, so with keep_perfect a quality of 255 survives even a threshold above 255.
  if (honours_keep_perfect && config.keep_perfect) table[255] = 255;
}

}  // namespace

int TeraRescaleConfig::enum_from_str(const char* name) {
  // An unset name means IDENTITY, while a misspelt one gives UNKNOWN.
  if (!name || !*name) return IDENTITY;
  for (int i = 0; i < 7; ++i)
    if (strcasecmp(name, kShapeNames[i]) == 0) return i;
  return UNKNOWN;
}

const char* TeraRescaleConfig::shape_name(int shape) {
  return shape >= 0 && shape < 7 ? kShapeNames[shape] : "UNKNOWN";
}

// Reads one field per quality, separated by ";". A field without a digit becomes -1, and text
// after the 256th field is ignored. "0;;7" reads as 0, -1, 7 and is then refused as too short.
int TeraRescaleConfig::parse_custom_shape(const char* text) {
  if (!text) return -1;
  int values[256];
  int n = 0;
  const char* p = text;
  while (n < 256) {
    const char* end = strchr(p, ';');
    const char* stop = end ? end : p + strlen(p);
    const char* digit = p;
    while (digit < stop && (*digit < '0' || *digit > '9')) ++digit;
    if (digit == stop) {
      values[n++] = -1;
    } else {
      const long long v = strtoll(p, nullptr, 10);
      values[n++] = static_cast<int>(std::min<long long>(std::max<long long>(v, -1000000), 255));
    }
    if (!end) break;
    p = end + 1;
  }
  // The values were collected locally, so a failed parse leaves an earlier custom table as it was.
  if (n < 256) return -1;
  if (!custom) custom = arena.alloc_array<int>(256);
  std::memcpy(custom, values, sizeof values);
  return 0;
}

// The result comes from new and belongs to the caller; null means an unknown shape or missing
// custom values. `quiet` silences only the monotonicity warning, not those two errors.
TeraRescale* TeraRescale::create_rescale(const TeraRescaleConfig& config, int quiet) {
  AceReporter* reporter = AceReporter::use_default();
  TeraRescale* r = nullptr;
  switch (config.shape) {
    case TeraRescaleConfig::IDENTITY:
      r = new TeraIdentityRescale(config);
      break;
    case TeraRescaleConfig::MANDATORY:
      r = new TeraMandatoryRescale(config);
      break;
    case TeraRescaleConfig::OPTIONAL:
      r = new TeraOptionalRescale(config);
      break;
    case TeraRescaleConfig::FILTER:
      r = new TeraFilterRescale(config);
      break;
    case TeraRescaleConfig::NOT:
      r = new TeraNotRescale(config);
      break;
    case TeraRescaleConfig::CUSTOM:
      // The custom constructor reads c.custom without a check of its own.
      if (!config.custom) {
        reporter->ev_wprintf("Cannot instantiate custom rescale without rescale values\n");
        return nullptr;
      }
      r = new TeraCustomRescale(config);
      break;
    case TeraRescaleConfig::RESCALE:
      r = new TeraLinearRescale(config);
      break;
    default:
      reporter->ev_wprintf("Cannot instantiate rescale: Shape '%s' is unknown\n",
                           TeraRescaleConfig::shape_name(config.shape));
      return nullptr;
  }
  // Only a warning: the object is returned all the same.
  if (!quiet && !r->check_monotonicity())
    reporter->ev_wprintf(
        "Rescale '%s' is not monotonically increasing. This may lead to unexpected behaviour "
        "during recall\n",
        TeraRescaleConfig::shape_name(config.shape));
  return r;
}

// Equal neighbours pass, so the flat stretch below a threshold is accepted; 40 followed by 39 is
// not.
int TeraRescale::check_monotonicity() const {
  for (int q = 1; q < 256; ++q)
    if (table[q] < table[q - 1]) return 0;
  return 1;
}

// The threshold plays no part in this shape.
TeraIdentityRescale::TeraIdentityRescale(const TeraRescaleConfig& c) {
  fill(table, c, true, [&](int q, int) { return clamp(q - static_cast<long long>(c.penalty)); });
}

// With threshold 50 and penalty 10, quality 49 gives 0 and 50 gives 40.
TeraMandatoryRescale::TeraMandatoryRescale(const TeraRescaleConfig& c) {
  fill(table, c, true,
       [&](int q, int t0) { return q < t0 ? 0 : clamp(q - static_cast<long long>(c.penalty)); });
}

// Qualities below the threshold are lifted to it before the penalty: with threshold 50 and penalty
// 10, both 3 and 50 give 40.
TeraOptionalRescale::TeraOptionalRescale(const TeraRescaleConfig& c) {
  fill(table, c, true, [&](int q, int t0) {
    return q < t0 ? clamp(static_cast<long long>(t0) - c.penalty)
                  : clamp(q - static_cast<long long>(c.penalty));
  });
}

// Below the threshold the entry is kReject, where the mandatory shape has 0; from the threshold on
// the two agree.
TeraFilterRescale::TeraFilterRescale(const TeraRescaleConfig& c) {
  fill(table, c, true, [&](int q, int t0) {
    return q < t0 ? kReject : clamp(q - static_cast<long long>(c.penalty));
  });
}

TeraNotRescale::TeraNotRescale(const TeraRescaleConfig& c) {
  // The threshold as given: a negative one rejects every quality.
  fill(table, c, false, [&](int q, int) {
    // Not limited to 255: a penalty of -20 gives 275. The bounds only keep the value within an
    // int.
    return q < c.threshold ? static_cast<int>(std::clamp(255 - static_cast<long long>(c.penalty),
                                                         -999999LL, 2147483647LL))
                           : kReject;
  });
}

// The penalty is subtracted before limiting, so an entry of -1 becomes 0 with penalty 0 but 4 with
// penalty -5.
TeraCustomRescale::TeraCustomRescale(const TeraRescaleConfig& c) {
  fill(table, c, true,
       [&](int q, int) { return clamp(static_cast<long long>(c.custom[q]) - c.penalty); });
}

// Stretches the range from the threshold to 255 over 0..255, rounding down, then subtracts the
// penalty. With threshold 55 and penalty 7, quality 155 gives 100 * 255 / 200 = 127, then 120.
// Quality equal to the threshold is handled apart because a threshold of 255 would make the
// divisor 0.
TeraLinearRescale::TeraLinearRescale(const TeraRescaleConfig& c) {
  fill(table, c, true, [&](int q, int t0) {
    if (q < t0) return 0;
    if (q == t0) return clamp(-static_cast<long long>(c.penalty));
    // q > t0 implies t0 < 255: the divisor is positive.
    return clamp((static_cast<long long>(q - t0) * 255) / (255 - t0) - c.penalty);
  });
}
