/*
 * Puts a `TeraEdit` index behind the method and detector interfaces. Build options and the map are
 * only stored until the next `make`, while recall options act on later lookups without a rebuild.
 * A lookup works on copies of those options, runs the index and wraps the candidates in a scan
 * graph. `save` and `read` carry the recall settings and the index, but neither the build options
 * nor the map. The records and parsers at the end are set up during static initialization, and the
 * configure calls fetch the parsers by name.
 */
#pragma once
// The matching method the record-layer tests, benchmarks and examples share until the real
// methods exist: a `DastBaseMethod` over the error-tolerant word index `TeraEdit`, registered
// as method and as detector under "TESTEDIT" (magic of "TSTED"), with recall options "-min"
// (minimum quality, 100) and "-cands" (most candidates, 50) and the build option "-compact".
//
//   std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("testedit"));
//   m->make("words.tera", DastDetectorInterface::kKeepStrings, reporter);
//   TeraScanGraphHandle graph = m->lookup("mian", DastOptions::APPROX, reporter);
//
// Header only: every executable that includes it registers the method once (inline records).

#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/succeeded.h"
#include "testing/tera_maps.h"

class TestEditMethod : public DastBaseMethod {
 public:
  static constexpr const char* kName = "TESTEDIT";
  static constexpr const char* kTag = "TSTED";

  TestEditMethod() = default;

  // --- Detector interface ------------------------------------------------------------------
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) override {
    if (!query) return nullptr;
    // Locals, because the adjustment below may change them for this call; the configured values
    // stay as they are for the next lookup.
    int mode = TeraEval::LEVENSHTEIN, model = TeraEval::MAXIMUM, minimum = min_quality_;
    int cands = num_cands_;
    if (call == DastOptions::EXACT) mode = TeraEval::EXACT;
    if (call == DastOptions::COMPLETE) mode = TeraEval::PREFIX;
    // Only the detect calls have a row to apply: the others refuse and keep the defaults.
    (void)adjust_edit_detect_options(call, &mode, &model, &minimum, nullptr, &cands, nullptr,
                                     nullptr);
    auto* result = new TeraResult(query, minimum, cands, 255, nullptr);
    if (index_.recall(result, static_cast<TeraEval::Mode>(mode),
                      static_cast<TeraEval::Model>(model), rep) == -1) {
      // No graph has taken the result yet on this path, so it has to be deleted here.
      delete result;
      return ACE_ERROR("index_.recall(result)", -1, nullptr);
    }
    return TeraScanGraphHandle::adopt(new TeraScanGraph(result, query, 0));
  }
  int make(TeraReader* reader, int flags, AceReporter* rep, const char* name) override {
    // Without a configured map the shared letters map is used, so a method can be built with no
    // configuration at all.
    const TeraMap* map = map_ ? map_ : letters().get();
    int options = TeraEdit::kReverse | (compact_ ? TeraEdit::kCompact : 0);
    int n = index_.make(reader, map, 0, 0, options, 0, rep, nullptr);
    // Any negative count becomes -1 for the caller; zero or more is passed on as the number the
    // index gave.
    return n < 0 ? ACE_ERROR("index_.make(reader)", n, -1) : n;
  }
  int clean() override {
    index_.clean();
    return 0;
  }
  uint32_t magic() const override { return static_cast<uint32_t>(magic_number(kTag)); }
  const char* get_name() const override { return kName; }
  // Points into the index member, so the pointer is good only while this method lives.
  const TeraMap* get_map() const override { return &index_.mapConfig; }
  int read(AceFile* file) override {
    try {
      // Same order as `save` writes: minimum, candidates, index. Both numbers wait in locals until
      // the index has loaded.
      int minimum = file->get_int();
      int cands = file->get_int();
      if (index_.read(file) < 0) return fail();
      min_quality_ = minimum;
      num_cands_ = cands;
      return 0;
    } catch (const AceException&) {
      return fail();
    }
  }
  int save(AceFile* file) const override {
    file->put_int(min_quality_);
    file->put_int(num_cands_);
    return index_.save(file);
  }
  int is_parallelizable() const override { return 1; }

  // --- Method interface --------------------------------------------------------------------
  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;
  // Copies the recall settings only; index, map and the compact flag stay. A null `other` or
  // another method class fails the cast and changes nothing.
  int reconfigure(const DastBaseMethod* other) override {
    const auto* same = dynamic_cast<const TestEditMethod*>(other);
    if (!same) return ACE_ERROR("reconfigure(TestEditMethod)", -1, -1);
    min_quality_ = same->min_quality_;
    num_cands_ = same->num_cands_;
    return 0;
  }
  int configure_recall_options(const char* options) override {
    // Passing null asks for the parser registered under this name at the end of the file. The
    // fields are assigned only after a successful parse, so a refused option text leaves the old
    // settings.
    AceOptionsParser* parser = dast_recall_options_parser(kName, nullptr);
    if (!parser || parser->parse(options, nullptr) < 0) return -1;
    min_quality_ = parser->get_int_value("min");
    num_cands_ = parser->get_int_value("cands");
    return 0;
  }
  int configure_build_options(const char* options, const TeraMap* map) override {
    AceOptionsParser* parser = dast_build_options_parser(kName, nullptr);
    if (!parser || parser->parse(options, nullptr) < 0) return -1;
    compact_ = parser->get_bool_value("compact") != 0;
    // Only the pointer is kept, so the map must still exist when `make` runs. Null brings back the
    // letters map.
    map_ = map;
    return 0;
  }
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override {
    // Every call other than EXACT is scored as LEVENSHTEIN, and `min_quality_` plays no part here.
    int mode = call == DastOptions::EXACT ? TeraEval::EXACT : TeraEval::LEVENSHTEIN;
    return tera_make_query<TeraStandardQuery>(query, mode, TeraEval::MAXIMUM, &index_.mapConfig, 0);
  }
  const char* show(uint32_t id, AceAttach* arena) const override {
    return index_.get_string(id, arena);
  }
  // Reports no items for any id and leaves `*items` unset, so callers must go by the count.
  int get_items(uint32_t id, uint32_t** items, AceAttach* arena) override { return 0; }
  int get_num_items() override { return index_.num_entries(); }
  int can_sort() const override { return 0; }
  const char* get_item(uint32_t item, AceAttach* arena) override {
    return index_.get_entry(item, arena);
  }

  const TeraEdit& index() const { return index_; }
  int min_quality() const { return min_quality_; }
  int num_cands() const { return num_cands_; }

  static DastBaseMethod* create_method() { return new TestEditMethod(); }
  static DastDetectorInterface* create_detector() { return new TestEditMethod(); }

 private:
  // Leaves an empty index with default settings, so no half-read state remains. A method
  // configured with 80 and 10 has 100 and 50 after a failed read.
  int fail() {
    index_.clean();
    min_quality_ = 100;
    num_cands_ = 50;
    return ACE_ERROR("TestEditMethod block within the file", -1, -1);
  }
  // Built on first use and then shared by all instances; the static keeps it alive after `make`
  // returns.
  static const std::unique_ptr<TeraMap>& letters() {
    static const std::unique_ptr<TeraMap> map = tera_test::letters_map();
    return map;
  }

  TeraEdit index_;
  const TeraMap* map_ = nullptr;  // the field's map for the next build, not owned
  bool compact_ = false;
  int min_quality_ = 100;
  int num_cands_ = 50;
};

namespace test_edit_method {

// The defaults 100 and 50 also stand in the member initializers and in `fail`; change all three
// together.
inline AceOptionsParser* make_recall_parser() {
  auto* parser = new AceOptionsParser();
  parser->add_int_option("min", 100, "minimum quality of a candidate");
  parser->add_int_option("cands", 50, "most candidates");
  return parser;
}

inline AceOptionsParser* make_build_parser() {
  auto* parser = new AceOptionsParser();
  parser->add_flag_option("compact", "lengths without gaps");
  return parser;
}

// Registered for the life of the process, as every method's records and parsers are.
inline MagicConstructor<DastBaseMethod> method_record(
    &TestEditMethod::create_method, static_cast<uint32_t>(magic_number(TestEditMethod::kTag)),
    TestEditMethod::kName);
// The same class, tag and name again, for callers that create it through the detector interface.
inline MagicConstructor<DastDetectorInterface> detector_record(
    &TestEditMethod::create_detector, static_cast<uint32_t>(magic_number(TestEditMethod::kTag)),
    TestEditMethod::kName);
// Initialized at program start, which hands the parser over before a test body can configure a
// method.
inline AceOptionsParser* recall_parser =
    dast_recall_options_parser(TestEditMethod::kName, make_recall_parser());
inline AceOptionsParser* build_parser =
    dast_build_options_parser(TestEditMethod::kName, make_build_parser());

}  // namespace test_edit_method
