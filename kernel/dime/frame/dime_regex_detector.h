#pragma once
// Finds typed parts of a free-text query with regular expressions: each field of the detector
// has one expression, a penalty and an optional transform, and every place where a field's
// expression matches becomes an edge of a scan graph over the query holding one candidate that
// names the field (its info) and carries "transformed|text" (or "text|text"), at quality
// 255 - penalty. Registered in the detector list as "REGEXP" (magic "REGXD"); the typed
// methods build their own detectors from it and the faces create one from lists.
//
//   const char* exprs[] = {"\\d{5}", "([A-Z]{2})-\\d+"};
//   const int penalties[] = {0, 20};
//   DimeRegexDetector det(2, exprs, penalties, nullptr);
//   det.make(nullptr, 0, rep, nullptr);           // compiles; -1 names a bad expression
//   TeraScanGraphHandle g = det.lookup("10115 Berlin", DastOptions::FS_DETECT, rep);
//
// An expression has at most one capturing group; with one, only the group's span is the hit.
// The search of a field always moves on (at least one whole UTF-8 character after a hit that
// ends where it began), so it ends on every expression; empty hits make no edge, and a hit that
// would overlap the field's previous hit is dropped. Expressions run under the limits of
// `TeraRegex`; a stopped search ends that field's search with one error line per field.
//
// Saved block (after the magic the record layer writes), ints aligned to 4: reserved, number
// of fields, reserved; per field its expression, transform name, penalty, field number, 1 when
// a tagged transform block follows (else 0), that block. `read` compiles at once; a failed
// read leaves the detector without fields.
//
// Threads: keeps the promise of the method interface (dast_method.h); `lookup` only reads the
// compiled expressions (the one report of the match limit is an atomic flag).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/dast/frame/dast_method.h"
#include "kernel/tera/text/tera_regex.h"

class AceAttach;
class TeraTransform;

// Throws AceException: the constructor; save passes on what writing throws; the rest fails by
// value.
class DimeRegexDetector : public DastDetectorInterface {
 public:
  static constexpr const char* kName = "REGEXP";
  static constexpr const char* kMagic = "REGXD";
  static constexpr int kPairs = 6;
  static constexpr int kMaxPenalty = 255;
  // More fields than a block may declare: the number is outside input.
  static constexpr int32_t kMaxFields = 1 << 16;

  // One field: its expression, transform and penalty.
  struct RegexpStruct {
    std::string regex;
    std::optional<std::string> transform_name;
    std::unique_ptr<TeraTransform> transform;
    int32_t penalty = 0;
    TeraRegex compiled;
    int32_t field = -1;
    mutable std::atomic<bool> limit_reported{false};

    RegexpStruct();
    ~RegexpStruct();
    // Compiles the expression with `options` (TeraRegex compile options) and makes the
    // transform (when a non-empty name is set). 0 or -1.
    [[nodiscard]] int make(AceReporter* rep, int options = 0);
    // The transform's result in `arena`, or `text` itself without transform.
    const char* apply(const char* text, AceAttach* arena) const;
    [[nodiscard]] int save(AceFile* file) const;
    // Reads one field written by `save` and compiles it with `options`. 0 or -1.
    [[nodiscard]] int read(AceFile* file, int index, int options = 0);
  };

  // One hit of a field's expression: bytes [start, end) of the query.
  struct Hit {
    int32_t start;
    int32_t end;
    int32_t field;
    bool operator==(const Hit&) const = default;
  };

  // Without fields, as `read` wants it.
  DimeRegexDetector();
  // One field per expression; `transforms` may be null, and so may each name. Throws
  // AceException for a penalty outside 0..255 or a null expression (nothing is compiled yet).
  DimeRegexDetector(int n, const char* const* expressions, const int* penalties,
                    const char* const* transforms);
  ~DimeRegexDetector() override;
  DimeRegexDetector(const DimeRegexDetector&) = delete;
  DimeRegexDetector& operator=(const DimeRegexDetector&) = delete;

  // As the constructor on an existing detector; 0, or -1 after an error line with no fields.
  [[nodiscard]] int init(int n, const char* const* expressions, const int* penalties,
                         const char* const* transforms);

  // The scan graph of `query`; the call mode and the reporter are not used.
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) override;
  // Compiles every field; the reader is not used. 0, or -1 naming the first bad field.
  [[nodiscard]] int make(TeraReader* reader, int type, AceReporter* rep, const char* name) override;
  // Back to the detector without fields (the compile options stay: they are the owner's). 0.
  int clean() override;
  uint32_t magic() const override;
  const char* get_name() const override { return kName; }
  int reconfigure(const DastDetectorInterface*) override { return 0; }
  [[nodiscard]] const TeraMap* get_map() const override { return nullptr; }
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  int is_parallelizable() const override { return 1; }

  // The hits of every compiled field in the order found (field by field, left to right).
  std::vector<Hit> find_hits(const char* query, int length) const;

  // Compiles `expression` with `options` into `*out`. 0; -1 with an error line on `rep` for an
  // expression that does not compile or has more than one capturing group (`*out` empty).
  [[nodiscard]] static int compile_regex(const char* expression, int options, AceReporter* rep,
                                         TeraRegex* out);
  // Every non-empty match of `expression` in `text` joined with "|" (in `arena`); null when the
  // expression does not compile or nothing matched.
  [[nodiscard]] static const char* detect_string(const char* expression, const char* text,
                                                 AceAttach* arena);
  // Gives `graph` n + 1 nodes and returns per character position of `text` (length + 1
  // entries, in `arena`) the number of its word, the text split at blanks into n words: a
  // blank after word j counts as word j + 1, the last entry is n, numbers never pass n. A graph
  // with ORIGINAL_EDGES also gets an edge per word holding the word.
  [[nodiscard]] static int* prepare_detect(TeraScanGraph* graph, int n, const char* text,
                                           int length, AceAttach* arena);

  // The compile options of every field (TeraRegex::kUtf8, kUcp, kCaseless), 0 unless set.
  // They are the owner's setting, not part of the block: an owner whose expressions need them
  // sets them before `make` and `read`.
  void set_compile_options(int options) { compile_options_ = options; }
  int compile_options() const { return compile_options_; }

  int num_fields() const { return static_cast<int>(fields_.size()); }
  const RegexpStruct& field(int i) const { return *fields_[static_cast<size_t>(i)]; }

 private:
  std::vector<std::unique_ptr<RegexpStruct>> fields_;
  int32_t reserved_a_ = 0;
  int32_t reserved_b_ = 0;
  int compile_options_ = 0;
};

// Keeps the registration of this file part of a static link; 1.
int DimeRegexDetector_init();
