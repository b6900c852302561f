#pragma once
// Turns a field's quality (0..255) into the confidence with which it takes part in an
// evaluation: a table of 256 values, one per quality, built once from a configuration that
// names a shape, a penalty, a threshold and whether perfect hits keep their quality. A value is
// a confidence 0..255, or kReject for a quality the shape rejects.

#include "kernel/ace/ace_attach.h"

class TeraRescaleConfig {
 public:
  enum Shape : int {
    UNKNOWN = -1,
    IDENTITY = 0,   // unchanged
    MANDATORY = 1,  // poor matches count 0
    OPTIONAL = 2,   // poor matches count as the threshold
    FILTER = 3,     // poor matches reject
    NOT = 4,        // poor matches count fully, good ones reject
    CUSTOM = 5,     // a table of the caller's
    RESCALE = 6,    // stretched linearly from the threshold up
  };

  // Shape of a name, case-insensitive; "" (and null) IDENTITY, any other name -1.
  static int enum_from_str(const char* name);
  // Upper-case name of a shape; "UNKNOWN" outside 0..6.
  static const char* shape_name(int shape);
  // The custom values from 256 or more ';'-separated decimal numbers (later pieces ignored; a
  // piece without digits is -1, values above 255 are 255). -1, nothing changed, for fewer.
  int parse_custom_shape(const char* text);

  AceAttach arena;  // holds `custom`
  int shape = IDENTITY;
  int penalty = 0;
  int threshold = 190;
  int keep_perfect = 0;
  int* custom = nullptr;  // 256 values, or null
};

class TeraRescale {
 public:
  static constexpr int kReject = -1000000;

  virtual ~TeraRescale() = default;
  virtual int get_type() const = 0;

  // A new rescale of the configured shape, owned by the caller; null with a warning for an
  // unknown shape or CUSTOM without values. Unless `quiet`, a table that decreases somewhere
  // is warned about.
  static TeraRescale* create_rescale(const TeraRescaleConfig& config, int quiet);
  // 1 when no value is smaller than the one before it, else 0.
  int check_monotonicity() const;
  int get(int quality) const { return table[quality < 0 ? 0 : quality > 255 ? 255 : quality]; }

  int table[256] = {};

 protected:
  TeraRescale() = default;
};

// One class per shape, each filling the table from the configuration.
#define TERA_RESCALE_CLASS(Name, kShape)                                \
  class Name : public TeraRescale {                                     \
   public:                                                              \
    explicit Name(const TeraRescaleConfig& config);                     \
    int get_type() const override { return TeraRescaleConfig::kShape; } \
  };
TERA_RESCALE_CLASS(TeraIdentityRescale, IDENTITY)
TERA_RESCALE_CLASS(TeraMandatoryRescale, MANDATORY)
TERA_RESCALE_CLASS(TeraOptionalRescale, OPTIONAL)
TERA_RESCALE_CLASS(TeraFilterRescale, FILTER)
TERA_RESCALE_CLASS(TeraNotRescale, NOT)
TERA_RESCALE_CLASS(TeraCustomRescale, CUSTOM)
TERA_RESCALE_CLASS(TeraLinearRescale, RESCALE)
#undef TERA_RESCALE_CLASS
