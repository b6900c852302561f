/*
 * Detects house-number-like pieces with a regex detector and hands out queries that score
 * premises. The two halves are separate: lookup uses only the detector, which
 * configure_build_options or else make must have set up, while eval uses only the recall options
 * chosen by options_for. Save and read go through the stored int, the detector and the options in
 * the same order, and read accepts only a detector that init_detector could have built.
 */
#include "kernel/dime/address/dime_premise_method.h"

#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/frame/dime_detect_mode.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_regex.h"

namespace {

// Hands out a new object that the caller has to own; the registration below passes this function
// on as the factory.
DastBaseMethod* create_method() {
  return new DimePremiseMethod();
}

DimeMethodRegistration registration(DimePremiseMethod::kMagic, DimePremiseMethod::kName,
                                    &create_method, nullptr, nullptr,
                                    &DimePremiseRecallOptions::get_parser);

// Unicode letters in UTF-8 text: `\p{L}` must see whole characters.
constexpr int kCompileOptions = TeraRegex::kUtf8 | TeraRegex::kUcp;

using Levels = DetectModeResource<DimePremiseRecallOptions>;

}  // namespace

// On '12 Main' the first expression matches just '12', because its lookahead allows no letter or
// digit after the piece, while the second takes '12 Main'. The read method compares a saved
// detector with these strings, so changing one makes blocks saved with the old text unreadable.
const char* const DimePremiseMethod::kPatterns[kNumPatterns] = {
    "\\d+\\s?(?:(?:\\p{L}\\s?(?:-\\s?\\p{L})?)|(?:-\\s?\\d+))?(?=[^0-9\\p{L}]|$)",
    "\\d+(?:(?:\\s?\\p{L}+(?:\\s?-\\s?\\p{L}+)?)|(?:\\s?-\\s?\\d+))?"};

// A call from another unit makes the linker include this object file from a static library, and
// with it the registration object above.
int DimePremiseMethod_init() {
  return 1;
}

DimePremiseMethod::DimePremiseMethod() {
  // Set before init_detector can run, so that the expressions are compiled with these options.
  patternDetector.set_compile_options(kCompileOptions);
}

int DimePremiseMethod::init_detector() {
  // The read method refuses a field whose penalty is not 0, so these values and that check have to
  // change together.
  const int penalties[kNumPatterns] = {0, 0};
  return patternDetector.init(kNumPatterns, kPatterns, penalties, nullptr);
}

int DimePremiseMethod::configure_build_options(const char* options, const TeraMap*) {
  // Null and empty text both count as no options. A refusal returns before the detector is
  // touched.
  if (options && *options) {
    AceReporter::use_default()->ev_wprintf("Unknown build option(s) for premise method: '%s'",
                                           options);
    return -1;
  }
  if (init_detector() < 0) return ACE_ERROR("patternDetector.init(patterns)", -1, -1);
  return 0;
}

int DimePremiseMethod::configure_recall_options(const char* options) {
  return recallOpts.apply(options) < 0 ? -1 : 0;
}

int DimePremiseMethod::reconfigure(const DastBaseMethod* other) {
  // The cast gives null for a null argument as well as for another class, so both end in the error
  // below.
  const auto* config_method = dynamic_cast<const DimePremiseMethod*>(other);
  if (!config_method)
    return ACE_ERROR("config_method = dynamic_cast<const DimePremiseMethod*> (method)", -1, -1);
  if (recallOpts.configure(&config_method->recallOpts) < 0)
    return ACE_ERROR("recallOpts.configure(&(config_method->recallOpts))", -1, -1);
  return 0;
}

int DimePremiseMethod::make(TeraReader* reader, int type, AceReporter* rep, const char* name) {
  // A method the record layer did not configure still detects.
  if (patternDetector.num_fields() == 0 && init_detector() < 0)
    return ACE_ERROR("patternDetector.init(patterns)", -1, -1);
  if (patternDetector.make(reader, type, rep, name) < 0)
    return ACE_ERROR("patternDetector.make(reader, field_type, rep, filename)", -1, -1);
  // Success is a negative value here, so a caller must compare with this constant; testing for a
  // result below 0 would take it for a failure.
  return kCannotKeepStrings;
}

TeraScanGraphHandle DimePremiseMethod::lookup(const char* query, DastOptions::Call call,
                                              AceReporter* rep) {
  if (!dime_is_free_search(call)) return nullptr;
  // Ownership leaves the handle while the graph is edited and returns through adopt at the end; an
  // early return added in between would leak the graph.
  TeraScanGraph* graph = patternDetector.lookup(query, call, rep).release();
  if (!graph) return nullptr;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      if (TeraResult* r = e->get_result())
        for (TeraCand& c : r->writable_cands()) c.flags |= kEvaluateCandidate;
  return TeraScanGraphHandle::adopt(graph);
}

// The order decides: EXACT ignores configured options, a level counts only once it has been set,
// and everything else falls back to recallOpts. The result is a copy, so later changes to
// recallOpts do not reach it.
DimePremiseRecallOptions DimePremiseMethod::options_for(DastOptions::Call call) const {
  if (call == DastOptions::EXACT) return DimePremiseRecallOptions::get_exact_opt();
  DimePremiseRecallOptions level;
  const int index = Levels::level_of(call);
  if (index >= 0 && Levels::get_if_set(index, &level)) return level;
  return recallOpts;
}

TeraQueryRef DimePremiseMethod::eval(DastOptions::Call call, const char* query, AceReporter*) {
  return tera_make_query<DimePremiseQuery>(query, options_for(call));
}

int DimePremiseMethod::save(AceFile* file) const {
  file->put_int(stored_);
  if (patternDetector.save(file) < 0) return ACE_ERROR("patternDetector.save(file)", -1, -1);
  file->mem_point("Recall options");
  if (recallOpts.save(file) < 0) return ACE_ERROR("recallOpts.save(file)", -1, -1);
  return 0;
}

void DimePremiseMethod::reset() {
  stored_ = 0;
  recallOpts = DimePremiseRecallOptions();
  patternDetector.clean();
}

int DimePremiseMethod::read(AceFile* file) {
  return dime_read_or_reset(
      "PREM1 block within the file", [this] { reset(); },
      [this, file] {
        // Held in a local until every check has passed; stored_ is assigned last.
        const int32_t stored = file->get_int();
        if (patternDetector.read(file) < 0) return ACE_ERROR("patternDetector.read(file)", -1, -1);
        // The detector is ours: a block with other expressions is not a PREMISE block.
        if (patternDetector.num_fields() != kNumPatterns)
          return ACE_ERROR("patternDetector holds the two expressions",
                           patternDetector.num_fields(), -1);
        // Relies on the count check above, so field(i) is asked only for indexes that exist.
        for (int i = 0; i < kNumPatterns; ++i) {
          const DimeRegexDetector::RegexpStruct& f = patternDetector.field(i);
          if (f.regex != kPatterns[i] || f.penalty != 0 || f.transform)
            return ACE_ERROR("patternDetector expression as built", i, -1);
        }
        if (recallOpts.read(file) < 0) return ACE_ERROR("recallOpts.read(file)", -1, -1);
        stored_ = stored;
        return 0;
      });
}
