#include "kernel/dime/typed/dime_cord.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"

// A sigma of 0 relies on IEEE infinities: d2 / 0 is infinite and its exponential 0.
#if defined(__FAST_MATH__)
#error "distance qualities need IEEE arithmetic: do not build with -ffast-math"
#endif

namespace {

int32_t saturate(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// (v - zero) / unit truncated toward zero; 0 for a unit of 0.
int32_t normalize_axis(int32_t v, int32_t zero, int32_t unit) {
  if (unit == 0) return 0;
  return saturate((static_cast<int64_t>(v) - zero) / unit);
}

const char kMalformed[] =
    "Can't construct co-ordinate - malformed co-ordinate string, expected two integers "
    "separated by ','";

// One int32 number at `*at` in `base`; false when there is none or it leaves int32.
bool parse_number(const char** at, int base, int32_t* out) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(*at, &end, base);
  if (end == *at || errno == ERANGE || v > INT32_MAX || v < INT32_MIN) return false;
  *out = static_cast<int32_t>(v);
  *at = end;
  return true;
}

}  // namespace

namespace dime_cell {

namespace {

// The even bits of v moved together into the low half.
uint64_t compact_even_bits(uint64_t v) {
  v &= 0x5555555555555555ull;
  v = (v | (v >> 1)) & 0x3333333333333333ull;
  v = (v | (v >> 2)) & 0x0F0F0F0F0F0F0F0Full;
  v = (v | (v >> 4)) & 0x00FF00FF00FF00FFull;
  v = (v | (v >> 8)) & 0x0000FFFF0000FFFFull;
  v = (v | (v >> 16)) & 0x00000000FFFFFFFFull;
  return v;
}

}  // namespace

int level_of(int64_t index) {
  if (index <= 0) return 0;
  // Level k spans [(4^k - 1) / 3, (4^(k + 1) - 1) / 3): 3 * index + 1 lies in [4^k, 4^(k + 1)).
  if (index >= first_of_level(32)) return 32;
  const uint64_t scaled = 3 * static_cast<uint64_t>(index) + 1;
  return (63 - __builtin_clzll(scaled)) / 2;
}

int decode(int64_t index, int64_t* x, int64_t* y) {
  if (index <= 0) {
    *x = *y = 0;
    return 0;
  }
  const int digits = level_of(index);
  // Less one in every digit: plain base 4, whose digit d holds xbit + 2 * ybit.
  const uint64_t plain = static_cast<uint64_t>(index - first_of_level(digits));
  *x = static_cast<int64_t>(compact_even_bits(plain));
  *y = static_cast<int64_t>(compact_even_bits(plain >> 1));
  return digits;
}

int64_t sqrd(int64_t dx, int64_t dy) {
  // Gaps of two int32 boxes stay below 2^33; their squares may not fit, their sum even less.
  const double exact = static_cast<double>(dx) * static_cast<double>(dx) +
                       static_cast<double>(dy) * static_cast<double>(dy);
  if (exact >= 9.2e18) return INT64_MAX;
  return dx * dx + dy * dy;
}

}  // namespace dime_cell

DimeCord::DimeCord(const char* text, int number_base) {
  if (!text || !*text || number_base < 2 || number_base > 36) return;
  const char* at = text;
  int32_t a, b;
  if (!parse_number(&at, number_base, &a) || *at != ',' ||
      (++at, !parse_number(&at, number_base, &b)) || *at != '\0') {
    AceReporter::use_default()->ev_wprintf("%s\n", kMalformed);
    return;
  }
  x = a;
  y = b;
}

int DimeCord::set(int64_t index) {
  int64_t cx, cy;
  int digits = dime_cell::decode(index, &cx, &cy);
  x = static_cast<int32_t>(static_cast<uint32_t>(cx));
  y = static_cast<int32_t>(static_cast<uint32_t>(cy));
  return digits;
}

int64_t DimeCord::get_index(int level) const {
  if (level <= 0) return 0;
  if (level > kMaxLevel) level = kMaxLevel;
  const auto ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
  int64_t index = 0;
  for (int bit = level - 1; bit >= 0; --bit) {
    int d = static_cast<int>((ux >> bit) & 1) + 2 * static_cast<int>((uy >> bit) & 1);
    index = 4 * index + d + 1;
  }
  return index;
}

int DimeCord::min_level() const {
  int32_t larger = x > y ? x : y;
  if (larger <= 0) return 0;
  int bits = 0;
  for (auto v = static_cast<uint32_t>(larger); v; v >>= 1) ++bits;
  return bits;
}

void DimeCord::normalize(const DimeCord& zero, const DimeCord& unit) {
  x = normalize_axis(x, zero.x, unit.x);
  y = normalize_axis(y, zero.y, unit.y);
}

void DimeCord::round(const DimeCord& unit) {
  x = unit.x == 0 ? 0 : saturate(static_cast<int64_t>(x) / unit.x * unit.x);
  y = unit.y == 0 ? 0 : saturate(static_cast<int64_t>(y) / unit.y * unit.y);
}

void DimeCord::scale(const DimeCord& zero, const DimeCord& unit) {
  x = saturate(static_cast<int64_t>(x) * unit.x + zero.x);
  y = saturate(static_cast<int64_t>(y) * unit.y + zero.y);
}

void DimeCord::shift(int32_t dx, int32_t dy) {
  x = saturate(static_cast<int64_t>(x) + dx);
  y = saturate(static_cast<int64_t>(y) + dy);
}

namespace {

// Decimal digits of v at `out`; the end. At most 11 characters for an int32.
char* put_decimal(char* out, int32_t v) {
  uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  if (v < 0) *out++ = '-';
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  while (n) *out++ = digits[--n];
  return out;
}

}  // namespace

// "%d,%d" by hand: the search prints a point per candidate, and two int32 values with a comma
// and the NUL never need more than kPrintSize bytes.
static_assert(DimeCord::kPrintSize >= 2 * 11 + 2, "room for two INT32_MIN values");

int DimeCord::print_to(char* buffer) const {
  char* end = put_decimal(buffer, x);
  *end++ = ',';
  end = put_decimal(end, y);
  *end = '\0';
  return static_cast<int>(end - buffer);
}

char* DimeCord::print(AceAttach* arena) const {
  auto* buffer = static_cast<char*>(arena->alloc(kPrintSize));
  print_to(buffer);
  return buffer;
}

int64_t DimeCord::dist_sqrd(const DimeCord& a, const DimeCord& b) {
  return dime_cell::sqrd(static_cast<int64_t>(a.x) - b.x, static_cast<int64_t>(a.y) - b.y);
}

int DimeCord::dist2cred(double squared_distance, double sigma, int hit_circle) {
  if (hit_circle > 0) {
    double d = std::sqrt(squared_distance) - hit_circle;
    if (d <= 0) return 255;
    squared_distance = d * d;
  }
  if (squared_distance <= 0) return 255;
  double q = 255.0 * std::exp(-squared_distance / sigma);
  // NaN (a NaN distance or sigma) and anything past the scale cannot go through an int cast.
  if (!(q >= 0)) return 0;
  if (q >= 255) return 254;
  return static_cast<int>(q);
}

int DimeCord::save(AceFile* file) const {
  file->put_int(x);
  file->put_int(y);
  return 0;
}

int DimeCord::read(AceFile* file) {
  int a = file->get_int();
  int b = file->get_int();
  x = a;
  y = b;
  return 0;
}

DimeBox::DimeBox(const DimeCord& a, const DimeCord& b)
    : x0(a.x < b.x ? a.x : b.x),
      y0(a.y < b.y ? a.y : b.y),
      x1(a.x < b.x ? b.x : a.x),
      y1(a.y < b.y ? b.y : a.y) {}

DimeBox::DimeBox(const char* text) {
  if (!text || !std::strchr(text, ';')) {
    DimeCord p(text, 10);
    x0 = x1 = p.x;
    y0 = y1 = p.y;
    return;
  }
  constexpr int kMaxParts = 32;
  const char* from = text;
  for (int part = 0; part < kMaxParts; ++part) {
    const char* end = std::strchr(from, ';');
    size_t length = end ? static_cast<size_t>(end - from) : std::strlen(from);
    char copy[64];
    DimeCord p;
    if (length < sizeof copy) {
      std::memcpy(copy, from, length);
      copy[length] = '\0';
      p = DimeCord(copy, 10);
    } else {
      // Longer than any two int32 numbers with signs and blanks: malformed.
      p = DimeCord("?", 10);
    }
    if (part == 0) {
      x0 = x1 = p.x;
      y0 = y1 = p.y;
    } else {
      if (p.x < x0) x0 = p.x;
      if (p.x > x1) x1 = p.x;
      if (p.y < y0) y0 = p.y;
      if (p.y > y1) y1 = p.y;
    }
    if (!end) break;
    from = end + 1;
  }
}

DimeBox::DimeBox(int64_t index, int leaf_level) {
  int64_t cx, cy;
  int digits = dime_cell::decode(index, &cx, &cy);
  int s = leaf_level - digits;
  if (s < 0) s = 0;
  if (s > 62) s = 62;
  const int64_t side = int64_t{1} << s;
  // Cells of a tree of level 31 or less keep their corners below 2^32 * side at most.
  auto corner = [&](int64_t c, int64_t add) {
    if (c > (INT64_MAX >> s) - 1) return int32_t{INT32_MAX};
    return saturate((c << s) + add);
  };
  x0 = corner(cx, 0);
  y0 = corner(cy, 0);
  x1 = corner(cx, side);
  y1 = corner(cy, side);
}

void DimeBox::normalize(const DimeCord& zero, const DimeCord& unit) {
  x0 = normalize_axis(x0, zero.x, unit.x);
  y0 = normalize_axis(y0, zero.y, unit.y);
  x1 = normalize_axis(x1, zero.x, unit.x);
  y1 = normalize_axis(y1, zero.y, unit.y);
}

int DimeBox::boxify() {
  int changed = 0;
  if (static_cast<int64_t>(x1) < static_cast<int64_t>(x0) + 1 && x0 < INT32_MAX) {
    x1 = x0 + 1;
    changed = 1;
  }
  if (static_cast<int64_t>(y1) < static_cast<int64_t>(y0) + 1 && y0 < INT32_MAX) {
    y1 = y0 + 1;
    changed = 1;
  }
  return changed;
}

int64_t DimeBox::sep_sqrd(const DimeBox& other) const {
  return dime_cell::sqrd(dime_cell::gap(x0, x1, other.x0, other.x1),
                         dime_cell::gap(y0, y1, other.y0, other.y1));
}
