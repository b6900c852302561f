#pragma once
// The PREMISE method: fields of house numbers ('12', '12a', '12 a-c', '10-20', '10!20'). It
// builds no index: every recall is answered through `eval`, whose `DimePremiseQuery` scores each
// stored premise against the query's, so the record layer evaluates the field's values one by
// one. In free-form detection (FS_DETECT, FS_COMPLETE) two fixed expressions find the
// house-number-like pieces of a text; every candidate found carries the mark
// kEvaluateCandidate, which asks the free-form evaluation to score that piece with a query of
// `eval`. Registered as "PREMISE" (magic "PREM1").
//
//   std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("premise"));
//   m->configure_build_options("", nullptr);
//   m->make(&reader, 0, rep, "field");              // -2: no primary access
//   TeraQueryRef q = m->eval(DastOptions::APPROX, "13", rep);
//   q->compare("10-20");                            // 225
//
// EXACT scores with the EXACT option set (every difference a mismatch); DETECT0..DETECT9 with
// the level's options once a face set them (`DetectModeResource<DimePremiseRecallOptions>`),
// else with the method's own; every other mode with the method's own.
//
// Saved block (after the magic): the stored int, the detector's block, the size point
// "Recall options" and the "PREOP" options. Read checks that the detector holds exactly the two
// expressions; a failed read leaves the method as after construction.
//
// Threads: keeps the promise of the method interface (dast_method.h); lookups only read the
// detector's compiled expressions and the options.

#include <cstdint>

#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/address/dime_premise_query.h"
#include "kernel/dime/address/dime_premise_recall_options.h"
#include "kernel/dime/frame/dime_method_base.h"
#include "kernel/dime/frame/dime_regex_detector.h"

// Throws: save passes on what writing throws; the rest fails by value.
class DimePremiseMethod : public DimeMethodBase<DimePremiseMethod> {
 public:
  static constexpr const char* kName = "PREMISE";
  static constexpr const char* kMagic = "PREM1";
  // The candidate flag of a detected piece that the free-form evaluation scores through `eval`.
  static constexpr uint16_t kEvaluateCandidate = 4;
  static constexpr int kNumPatterns = 2;
  // The expressions of house-number-like pieces; letters are Unicode letters of UTF-8 text.
  static const char* const kPatterns[kNumPatterns];

  DimePremiseMethod();

  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;

  // FS_DETECT and FS_COMPLETE: the detector's graph with every candidate marked; null for every
  // other mode and on failure.
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) override;
  // Compiles the expressions (the reader is not read): kCannotKeepStrings (-2), or -1.
  [[nodiscard]] int make(TeraReader* reader, int type, AceReporter* rep, const char* name) override;
  int clean() override { return 0; }
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  // The recall options of another PREMISE method; -1 for another class.
  [[nodiscard]] int reconfigure(const DastBaseMethod* other) override;
  int configure_recall_options(const char* options) override;
  // No build options: a non-empty text is warned about and gives -1. Else the detector gets its
  // two expressions; 0.
  [[nodiscard]] int configure_build_options(const char* options, const TeraMap* map) override;
  // A new `DimePremiseQuery` of `query` with the call mode's options.
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override;
  [[nodiscard]] const char* show(uint32_t, AceAttach*) const override { return nullptr; }

  // The options a call mode scores with.
  DimePremiseRecallOptions options_for(DastOptions::Call call) const;
  const DimePremiseRecallOptions& recall_options() const { return recallOpts; }
  const DimeRegexDetector& detector() const { return patternDetector; }
  int32_t stored() const { return stored_; }

 private:
  int init_detector();
  void reset();

  int32_t stored_ = 0;  // kept, saved and copied; nothing sets it
  DimePremiseRecallOptions recallOpts;
  DimeRegexDetector patternDetector;
};

int DimePremiseMethod_init();
