#pragma once
// The colour value of the COLOR method: one 32-bit word holding a colour as red, green and blue
// bytes, or in the method's HSV form, which projects the HSV cone onto two signed chroma
// coordinates and the value byte so that the Euclidean distance of two words is a perceptual
// distance and the first two bytes can be indexed in a quad tree.
//
// Word, from the top byte:
//   RGB form   red | green | blue | space tag
//   HSV form   X = 128 + 128 * chroma * cos(hue) | Y likewise with sin | V = 255 * value | tag
// Chroma is saturation * value. The tag (1 RGB, 2 HSV) names the notation the colour was
// written in; a conversion keeps the tag of its input. The colour tree and the instant
// extension use the low byte for a weight instead.
//
//   DimeColor c;
//   c.init("^120,100,100", DimeColor::kRgb);        // throws AceException on a bad text
//   DimeColor hsv = DimeColor::res_colorname("#00ff00", dict, DimeColor::kHsv);
//   hsv.print(&arena, DimeColor::kHsv);              // "(120,100,100)"
//
// Texts: "#RRGGBB" (six hex digits, anything after them ignored), "^H,S,V" (0..360, 0..100,
// 0..100, nothing after V), or without '#' or '^' either form by the default space.

#include <cstdint>

class AceAttach;
class AceFile;
class TeraAuto;

// Throws AceException: `init`; save passes on what writing throws, read what a cut block throws;
// the rest fails by value.
class DimeColor {
 public:
  // Colour space codes; kYuv has no conversion: colours stay as they were written.
  static constexpr int kRgb = 1;
  static constexpr int kHsv = 2;
  static constexpr int kYuv = 4;
  // Bytes a printed colour takes in the arena: "(360,100,100)" and the NUL.
  static constexpr int kPrintSize = 16;

  DimeColor() = default;
  explicit DimeColor(uint32_t value) : word(value) {}

  // Parses a colour text with `default_space` deciding texts without '#' or '^'; throws
  // AceException "No color string to parse" for null, "Can't construct coordinate." otherwise.
  void init(const char* text, int default_space);
  // A name of `dict` (exact lookup; its colour counts as RGB) or else a colour text read with
  // `space` as default, converted into `space` (1 or 2; other codes convert nothing). Throws as
  // `init` does.
  static DimeColor res_colorname(const char* text, const TeraAuto* dict, int space);
  // 1: hsv2rgb, -1: rgb2hsv, anything else: unchanged.
  void warp(int direction);

  // The text of the word in a kPrintSize block of `arena`: "(%d,%d,%d)" (hue, saturation,
  // value) for space 2, else "#%02x%02x%02x".
  char* print(AceAttach* arena, int space) const;
  static char* print(AceAttach* arena, int byte3, int byte2, int byte1, int space);
  // The same into `buffer` of at least kPrintSize bytes; the length.
  static int print_to(char* buffer, uint32_t word, int space);

  // The quality of a squared distance (see DimeCord::dist2cred).
  static int dist2cred(double squared_distance, double divisor, int hit_circle);
  // The divisor of a half distance: the integer part of h^2 / ln 2, h^2 taken in 32 bits
  // unsigned as the saved options always were.
  static double divisor(int32_t half_dist);

  [[nodiscard]] int save(AceFile* file) const;
  [[nodiscard]] int read(AceFile* file);

  bool operator==(const DimeColor&) const = default;

  uint32_t word = 0;
};

inline uint32_t color_encode(uint32_t b3, uint32_t b2, uint32_t b1, uint32_t b0) {
  return (b3 & 0xFF) << 24 | (b2 & 0xFF) << 16 | (b1 & 0xFF) << 8 | (b0 & 0xFF);
}
inline void color_decode(uint32_t word, int* b3, int* b2, int* b1, int* b0) {
  *b3 = static_cast<int>(word >> 24);
  *b2 = static_cast<int>(word >> 16 & 0xFF);
  *b1 = static_cast<int>(word >> 8 & 0xFF);
  *b0 = static_cast<int>(word & 0xFF);
}

// The HSV form of an RGB word and back; both keep the low byte.
uint32_t rgb2hsv(uint32_t word);
uint32_t hsv2rgb(uint32_t word);
