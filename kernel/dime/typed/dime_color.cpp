/*
 * Parses, converts, prints and stores colours packed into one 32-bit word. Both notations end in
 * `color_encode`; HSV input first passes through `project`, which turns hue and chroma into two
 * offset coordinates, and `hue_sat` undoes that for printing and for conversion to RGB. The low
 * byte travels unchanged through conversions, so `res_colorname` reads it before converting to
 * learn which notation it holds. Parse errors are thrown before the word is assigned, so a failed
 * `init` leaves the old colour in place.
 */
#include "kernel/dime/typed/dime_color.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/dime/typed/dime_cord.h"
#include "kernel/tera/index/tera_auto.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr const char* kNoCoordinate = "Can't construct coordinate.";

// Gives -1 for any other character, the terminating NUL included, which is how a text that is too
// short gets noticed.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Rounds to nearest: 0 gives 0, 0.5 gives 128 and 1 gives 255.
int to_byte(double unit_value) {
  return static_cast<int>(std::floor(255.0 * unit_value + 0.5));
}

// One chroma coordinate of the projection: 128 * chroma * trig, capped at 127, offset by 128.
uint32_t chroma_byte(double chroma, double trig) {
  // The cap matters at full chroma on the positive axis: 128 would become 256, which
  // `color_encode` masks to 0, the opposite end. With it the results run from 0 through 128 (no
  // chroma) to 255.
  return static_cast<uint32_t>(std::floor(std::min(128.0 * chroma * trig, 127.0) + 128.5));
}

// For hue 120 with full saturation and value, cos is -0.5 and gives 64, sin is 0.866 and gives
// 239, and the value byte is 255.
uint32_t project(double hue_degrees, double saturation, double value, uint32_t low) {
  const double h = hue_degrees * kPi / 180.0;
  const double chroma = saturation * value;
  return color_encode(chroma_byte(chroma, std::cos(h)), chroma_byte(chroma, std::sin(h)),
                      static_cast<uint32_t>(to_byte(value)), low);
}

// "#RRGGBB" without the '#': six hex digits are needed, what follows them is ignored.
uint32_t parse_rgb(const char* full, const char* text) {
  int bytes[3];
  for (int i = 0; i < 3; ++i) {
    const int hi = hex_digit(text[2 * i]);
    // The second digit is read only if the first was valid, so a short text is never read past its
    // NUL.
    const int lo = hi < 0 ? -1 : hex_digit(text[2 * i + 1]);
    if (lo < 0) throw AceException(kNoCoordinate, "string:'%s'\nFormat:'#RRGGBB' (hex)", full);
    bytes[i] = hi * 16 + lo;
  }
  return color_encode(bytes[0], bytes[1], bytes[2], DimeColor::kRgb);
}

// One decimal number of "H,S,V" that ends at `end`; false for anything else.
bool parse_number(const char** at, char end, long* out) {
  const char* p = *at;
  if (*p < '0' || *p > '9') return false;  // no sign, no blank: strtol would take both
  char* stop = nullptr;
  // strtol sets errno on overflow but does not clear it, so an older error would otherwise reject
  // a good number.
  errno = 0;
  *out = std::strtol(p, &stop, 10);
  if (errno != 0 || *stop != end) return false;
  *at = stop + (end ? 1 : 0);
  // The cursor has stepped over a comma but stays on a NUL, so it cannot leave the string.
  return true;
}

uint32_t parse_hsv(const char* full, const char* text) {
  long h, s, v;
  const char* p = text;
  // Only upper limits are tested, since `parse_number` accepts no minus sign.
  if (!parse_number(&p, ',', &h) || !parse_number(&p, ',', &s) || !parse_number(&p, '\0', &v) ||
      h > 360 || s > 100 || v > 100)
    throw AceException(kNoCoordinate, "string:'%s'\nFormat: '^HUE,SAT,VAL' (0-360, 0-100, 0-100)",
                       full);
  return project(static_cast<double>(h), s / 100.0, v / 100.0, DimeColor::kHsv);
}

// Hue (whole degrees 0..360) and saturation (0..1) of an HSV word's chroma coordinates; false
// for a grey. The saturation is measured along the larger coordinate: dividing by the smaller
// one (near 0 on an axis) would turn a pure colour grey.
bool hue_sat(uint32_t word, int* hue, double* sat) {
  // Removes the offset of 128, giving signed coordinates from -128 to 127.
  const int x = static_cast<int>(word >> 24) - 128;
  const int y = static_cast<int>(word >> 16 & 0xFF) - 128;
  const double v = (word >> 8 & 0xFF) / 255.0;
  if (x == 0 && y == 0) return false;
  const double angle = std::atan2(static_cast<double>(y), static_cast<double>(x));
  // Rounded bytes can push the result slightly above 1. For "^120,100,100" x is -64 and y is 111,
  // so s is about 1.001 and is cut to 1 below; the angle of 119.97 rounds back to 120.
  double s = std::abs(y) > std::abs(x) ? y / (128.0 * v * std::sin(angle))
                                       : x / (128.0 * v * std::cos(angle));
  // A value of 0 under a chroma (no written colour gives one) divides by 0: full saturation.
  if (std::isnan(s) || s > 1) s = 1;
  if (!(s > 0)) return false;
  double degrees = angle * 180.0 / kPi;
  // atan2 gives -180 to 180, so the lower half is shifted up. Rounding can then reach 360: x =
  // 127, y = -1 gives 359.55.
  if (degrees < 0) degrees += 360;
  *hue = static_cast<int>(std::floor(degrees + 0.5));
  *sat = s;
  return true;
}

}  // namespace

void DimeColor::init(const char* text, int default_space) {
  if (!text) throw AceException("No color string to parse");
  // A leading '^' or '#' outranks the default space, which decides only for unmarked texts.
  if (text[0] == '^') {
    word = parse_hsv(text, text + 1);
  } else if (text[0] == '#') {
    word = parse_rgb(text, text + 1);
  } else if (default_space == kHsv) {
    word = parse_hsv(text, text);
  } else if (default_space == kRgb) {
    word = parse_rgb(text, text);
  } else {
    throw AceException(kNoCoordinate, "string:'%s'", text);
  }
}

DimeColor DimeColor::res_colorname(const char* text, const TeraAuto* dict, int space) {
  DimeColor color;
  int count = 0;
  const uint32_t* infos = nullptr;
  // Names are looked up exactly, never as patterns.
  if (dict && text && dict->get_infos(text, &count, &infos) > 0 && count > 0) {
    // The dictionary's low byte is replaced by the RGB tag, because the conversion below is chosen
    // by that tag.
    color.word = (infos[0] & 0xFFFFFF00u) | kRgb;
  } else {
    color.init(text, space);
  }
  // A space from a file may be any int: the difference is taken in 64 bits.
  const int64_t d = static_cast<int64_t>(color.word & 0xFF) - space;
  // An HSV word wanted as RGB gives 2 - 1 = 1, an RGB word wanted as HSV gives -1, and equal
  // spaces give 0.
  color.warp(d == 1 || d == -1 ? static_cast<int>(d) : 0);
  return color;
}

// The tag is not updated, so a second call with the same direction would convert the converted
// word again.
void DimeColor::warp(int direction) {
  if (direction == 1)
    word = hsv2rgb(word);
  else if (direction == -1)
    word = rgb2hsv(word);
}

uint32_t rgb2hsv(uint32_t word) {
  const double r = (word >> 24) / 255.0, g = (word >> 16 & 0xFF) / 255.0,
               b = (word >> 8 & 0xFF) / 255.0;
  const double max = std::max({r, g, b}), min = std::min({r, g, b}), delta = max - min;
  double h = 0;
  // A grey has no hue; skipping it keeps hue 0 and avoids dividing by zero.
  if (delta > 0) {
    if (r == max)
      h = (g - b) / delta;
    else if (g == max)
      h = (b - r) / delta + 2;
    else
      h = (r - g) / delta + 4;
  }
  // Hues below red come out negative and are moved up a full turn while rounding: "#ff0080" has h
  // of about -0.502, which gives 330.
  const double hue = h < 0 ? std::ceil(60 * h + 359.5) : std::floor(60 * h + 0.5);
  const double s = max > 0 ? delta / max : 0;
  return project(hue, s, max, word & 0xFF);
}

uint32_t hsv2rgb(uint32_t word) {
  const uint32_t V = word >> 8 & 0xFF, low = word & 0xFF;
  int f;
  double s;
  // Without chroma all three channels equal the value byte.
  if (!hue_sat(word, &f, &s)) return color_encode(V, V, V, low);
  const double v = V / 255.0;
  // The sector and the position within it. Hue 90 at full saturation and value gives i = 1 and phi
  // = 0.5, so q is 128, p is 0 and the colour is (128, 255, 0).
  const int i = f / 60;
  const double phi = f / 60.0 - i;
  const uint32_t p = static_cast<uint32_t>(to_byte(v * (1 - s)));
  const uint32_t q =
      static_cast<uint32_t>(to_byte(i % 2 ? v * (1 - s * phi) : v * (1 - s * (1 - phi))));
  switch (i) {
    case 1:
      return color_encode(q, V, p, low);
    case 2:
      return color_encode(p, V, q, low);
    case 3:
      return color_encode(p, q, V, low);
    case 4:
      return color_encode(q, p, V, low);
    case 5:
      return color_encode(V, p, q, low);
    default:  // 0, and 6 for the hue 360
      // At hue 360 phi is 0, so q equals p and the result is the same red as for hue 0.
      return color_encode(V, q, p, low);
  }
}

int DimeColor::print_to(char* buffer, uint32_t word, int space) {
  if (space == kHsv) {
    int hue = 0;
    double s = 0;
    // Greys, black included, print with hue and saturation 0.
    if (!hue_sat(word, &hue, &s)) hue = 0, s = 0;
    const int sat = static_cast<int>(std::floor(100 * s + 0.5));
    const int val = static_cast<int>(std::floor(100.0 * (word >> 8 & 0xFF) / 255.0 + 0.5));
    return std::snprintf(buffer, kPrintSize, "(%d,%d,%d)", hue, sat, val);
  }
  return std::snprintf(buffer, kPrintSize, "#%02x%02x%02x", word >> 24, word >> 16 & 0xFF,
                       word >> 8 & 0xFF);
}

char* DimeColor::print(AceAttach* arena, int space) const {
  char* out = arena->alloc_array<char>(kPrintSize);
  print_to(out, word, space);
  return out;
}

char* DimeColor::print(AceAttach* arena, int byte3, int byte2, int byte1, int space) {
  return DimeColor(color_encode(static_cast<uint32_t>(byte3), static_cast<uint32_t>(byte2),
                                static_cast<uint32_t>(byte1), 0))
      .print(arena, space);
}

int DimeColor::dist2cred(double squared_distance, double divisor, int hit_circle) {
  return DimeCord::dist2cred(squared_distance, divisor, hit_circle);
}

double DimeColor::divisor(int32_t half_dist) {
  // Unsigned arithmetic makes a large square wrap instead of overflowing a signed int. A half
  // distance of 10 gives 100 / 0.693 and so 144.
  const uint32_t h = static_cast<uint32_t>(half_dist);
  return std::floor(static_cast<double>(h * h) / 0.69314718);
}

int DimeColor::save(AceFile* file) const {
  return file->put_int(word) < 0 ? -1 : 0;
}

int DimeColor::read(AceFile* file) {
  // There is no error value to test here: a cut block surfaces as an exception from the file.
  word = static_cast<uint32_t>(file->get_int());
  return 0;
}
