#pragma once
// Finds street names inside a free text for the STREET method (FS_DETECT, FS_COMPLETE): the
// affixes of the whole text from the affix automaton, the stems between the positions they
// mark, and the coverage scorer run in overlapping windows of the text, which marks every
// stretch that reads as a street with the entries it names. One detector per detection.
//
//   StreetDetector detector(method, "deliver to Lindenweg 12 tomorrow", &options, false);
//   TeraScanGraph* graph = detector.detect();   // the caller's; null on failure

#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/scan/tera_flexform_iterator.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"

class DimeStreetMethod;
class DimeStreetRecallOptions;

// Nothing throws but allocation; failures come back by value.
class StreetDetector {
 public:
  // Node offsets of the windows: 0, kWindowStep, 2 kWindowStep, ...; below the scorer's 64
  // parts, so that neighbouring windows overlap.
  static constexpr int kWindowStep = 59;

  StreetDetector(const DimeStreetMethod* method, const char* text,
                 const DimeStreetRecallOptions* options, bool complete_last);
  StreetDetector(const StreetDetector&) = delete;
  StreetDetector& operator=(const StreetDetector&) = delete;

  // The final graph of street candidates over the text's words, handed to the caller; null
  // after an error line.
  [[nodiscard]] TeraScanGraph* detect();
  [[nodiscard]] int scan_affixes();
  // Every affix id hits every affix span that has candidates, at quality 0.
  [[nodiscard]] int cache_always_hits();
  int evaluate();

 private:
  AceAttach arena_;
  const DimeStreetMethod* method_;
  const DimeStreetRecallOptions* options_;
  std::unique_ptr<TeraScanGraph> street_graph_;
  TeraSplitter::Result split_;
  std::unique_ptr<TeraScanGraph> final_graph_;
  bool complete_last_;
  TeraFlexCache affix_cache_;
};
