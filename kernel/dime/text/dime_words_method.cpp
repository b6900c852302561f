/*
 * Turns option strings into settings for a multi-word index, builds that index, and answers
 * lookups by computing a plan and then making the index call it names. Build settings must be in
 * place before make; recall options are read afresh at each lookup. lookup goes through
 * lookup_plan to scan or detect, eval goes through eval_plan, and detect_single takes its limits
 * straight from the recall options. save and read_block must handle the same fields in the same
 * order, and a failed read puts the method back to its constructed state.
 */
#include "kernel/dime/text/dime_words_method.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/text/dime_index_setup.h"
#include "kernel/dime/text/dime_words_amortized_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

DastBaseMethod* create_method() {
  return new DimeWordsMethod();
}
DastDetectorInterface* create_detector() {
  return new DimeWordsMethod();
}

// Passes function addresses rather than objects, so this line itself creates neither a method nor
// a parser. The two creators return the same class through different base pointers, one for each
// list.
DimeMethodRegistration registration(DimeWordsMethod::kMagic, DimeWordsMethod::kName, &create_method,
                                    &create_detector, &DimeWordsMethod::get_build_parser,
                                    &DimeWordsRecallOptions::get_parser);

// An option without a given name becomes nullopt. The text is copied, so the result does not
// depend on how long the parser keeps its value.
std::optional<std::string> given(const char* value) {
  const char* name = dime_given_name(value);
  return name ? std::optional<std::string>(name) : std::nullopt;
}

// Relies on DETECT0 to DETECT9 being consecutive in the enumeration; another call mode placed
// between them would be planned as a single-word lookup.
bool is_detect_level(DastOptions::Call call) {
  return call >= DastOptions::DETECT0 && call <= DastOptions::DETECT9;
}

// The pointer belongs to the optional and holds only until that string is changed or reset. Null
// stands for an unset name.
const char* c_str(const std::optional<std::string>& s) {
  return s ? s->c_str() : nullptr;
}

}  // namespace

int DimeWordsMethod_init() {
  return 1;
}

DimeWordsMethod::DimeWordsMethod() : index_(std::make_unique<TeraMulti>()) {}
DimeWordsMethod::~DimeWordsMethod() = default;

AceOptionsParser* DimeWordsMethod::get_build_parser() {
  // The option names are the keys that configure_build_options asks for, so a rename has to be
  // made in both places. The numeric defaults are the constants that also initialise the fields
  // and that reset restores, so a method never configured and one configured without these options
  // agree.
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_flag_option("unique",
                          "Build flag, set to true to avoid double occurrences of complete "
                          "entries\nRequires more memory at build time if set.\nNote: Skipword "
                          "frequency will be calculated based on number of unique entries.");
    made->add_flag_option("unbound_recall", "Use the boundary free recall in approx mode");
    made->add_flag_option("single_hits", "Allows quick lookup for single word hits");
    made->add_flag_option("use_auto", "Use a TeraAuto instead of TeraEdit as single word index");
    made->add_flag_option("merge_entries",
                          "Create decomposition aliases during index build by merging adjacent "
                          "entry words");
    made->add_int_option("add_len", kAddLen,
                         "Minimum length of additional single word keys after splitting using "
                         "add_sep");
    // The help text spells out the value of kSort, so it has to be edited together with the
    // constant.
    made->add_int_option("sort", kSort,
                         "Percentage of sortable items to be considered (default 80)\nfor "
                         "reducing memory requirement during build put it down to 60");
    made->add_int_option("skip", kSkip,
                         "Percentage of entries containing a given word to treat is as skip word");
    made->add_int_option("filter", kFilter,
                         "Triggers generation of finer filters with specified granularity\n in "
                         "the inner edit structure");
    made->add_int_option("refine", kRefine, "Determines whether filter optimisation is used");
    made->add_char_option("sep", ' ', "Word separator character (e.g. space)");
    made->add_string_option("add", nullptr, "Additional word separator (e.g. hyphen)", nullptr);
    made->add_string_option("phonetics", nullptr,
                            "Type of phonetics used for extra comparison structure", nullptr);
    made->add_string_option("single_alias_file", nullptr,
                            "A file that keeps aliases for single words", nullptr);
    made->add_string_option("skip_export_file", nullptr,
                            "A file in that that used skipwords will be written", nullptr);
    made->add_string_option("skip_file", nullptr,
                            "File that holds a list of words that shall be treated as skip words",
                            nullptr);
    return made;
  }();
  return parser.get();
}

// --- Configuration ------------------------------------------------------------------------------

int DimeWordsMethod::configure_build_options(const char* options, const TeraMap* map) {
  // Everything is collected here first, strings as copies, because the parser is shared by the
  // whole process and its values are taken only inside the callback.
  struct Parsed {
    int32_t build_flags, sort, skip, add_len, refine, filter;
    bool unique, use_auto, unbound_recall;
    char sep;
    std::optional<std::string> add, alias, skip_export, skip_file, phonetics;
  } parsed{};
  const int rc = dime_parse_options(
      get_build_parser(), options, AceReporter::use_default(), "parse_options(config_string)",
      [&parsed](AceOptionsParser* p) {
        // These two flags share one word, which is also how the block stores them: with both
        // options given it is 0x1 | 0x2 = 3. The other three stay separate bools.
        parsed.build_flags = (p->get_bool_value("single_hits") ? kSingleHits : 0) |
                             (p->get_bool_value("merge_entries") ? kMergeEntries : 0);
        parsed.unique = p->get_bool_value("unique") != 0;
        parsed.use_auto = p->get_bool_value("use_auto") != 0;
        parsed.unbound_recall = p->get_bool_value("unbound_recall") != 0;
        parsed.sort = p->get_int_value("sort");
        parsed.skip = p->get_int_value("skip");
        parsed.add_len = p->get_int_value("add_len");
        parsed.refine = p->get_int_value("refine");
        parsed.filter = p->get_int_value("filter");
        parsed.sep = p->get_char_value("sep");
        parsed.add = given(p->get_string_value("add"));
        parsed.alias = given(p->get_string_value("single_alias_file"));
        parsed.skip_export = given(p->get_string_value("skip_export_file"));
        parsed.skip_file = given(p->get_string_value("skip_file"));
        parsed.phonetics = given(p->get_string_value("phonetics"));
        return 0;
      });
  if (rc < 0) return ACE_ERROR("parse_options(config_string)", -1, -1);
  // The transform is made before anything is taken over, so a failure changes nothing.
  std::unique_ptr<TeraTransform> trafo;
  if (parsed.phonetics) {
    trafo = TeraTransform::factory_owned(parsed.phonetics->c_str());
    if (!trafo) return ACE_ERROR("trafo = TeraTransform::factory(phonetics)", -1, -1);
  }
  // From here on nothing is refused. The records of the previous index go with it, so a build or a
  // read has to follow before lookups can find anything. use_auto reaches the index through this
  // constructor and is not passed to make_reader; the separator is passed to both.
  index_ = std::make_unique<TeraMulti>(map, parsed.sep, trafo.get(), parsed.use_auto);
  build_flags_ = parsed.build_flags;
  unique_ = parsed.unique;
  use_auto_ = parsed.use_auto;
  unbound_recall_ = parsed.unbound_recall;
  sep_ = parsed.sep;
  sort_ = parsed.sort;
  skip_ = parsed.skip;
  add_len_ = parsed.add_len;
  refine_ = parsed.refine;
  filter_ = parsed.filter;
  add_ = std::move(parsed.add);
  alias_ = std::move(parsed.alias);
  skip_export_ = std::move(parsed.skip_export);
  skip_file_ = std::move(parsed.skip_file);
  phonetics_ = std::move(parsed.phonetics);
  return 0;
}

int DimeWordsMethod::configure_recall_options(const char* options) {
  // Touches no index data: the plans read recall_ on every call, so new values apply from the next
  // lookup without a rebuild.
  if (recall_.apply(options, AceReporter::use_default()) < 0)
    return ACE_ERROR("recallOpts.apply(options)", -1, -1);
  return 0;
}

int DimeWordsMethod::reconfigure(const DastBaseMethod* other) {
  // dynamic_cast yields null for a null pointer as well as for another class, so both end in the
  // error. Build settings are not taken over, since they describe how this method's own index was
  // made.
  const auto* config_method = dynamic_cast<const DimeWordsMethod*>(other);
  if (!config_method)
    return ACE_ERROR("config_method = dynamic_cast <const DimeWordsMethod*> (method)", -1, -1);
  return recall_.configure(&config_method->recall_);
}

// --- Building -----------------------------------------------------------------------------------

int DimeWordsMethod::build_options(int type) const {
  // kBuildInField is kBuildBase plus the bit 0x20, so keeping strings changes just that bit. The
  // method's flags have their own numbering, which the saved block depends on, and are translated
  // one by one to the index's constants instead of being or-ed in directly.
  int options = (type & DastDetectorInterface::kKeepStrings) ? kBuildInField : kBuildBase;
  if (unique_) options |= TeraMulti::kUniquify;
  if (build_flags_ & kSingleHits) options |= TeraMulti::kFastSingle;
  if (build_flags_ & kMergeEntries) options |= TeraMulti::kMergeEntries;
  return options;
}

// The other two make overloads wrap their source in a WordsReader and end here.
int DimeWordsMethod::make(WordsReader* reader, int type, AceReporter* rep) {
  if (!reader) return ACE_ERROR("reader != null", -1, -1);
  // Has to stay alive until make_reader returns, because the build is handed what get() gives.
  DimeAliasFile aliases;
  // Done before the build, so a failure to open the alias file returns while the index is still
  // untouched.
  if (aliases.open(alias_, kAliasBuffer) < 0) return -1;
  // Here filter comes before refine, and add_len before sort and skip, unlike the order of the
  // fields and of the saved block. They are plain integers, so the compiler would not notice a
  // swap.
  const int rc = index_->make_reader(reader, nullptr, sep_, filter_, refine_, build_options(type),
                                     c_str(add_), add_len_, sort_, skip_, aliases.get(),
                                     c_str(skip_file_), c_str(skip_export_), rep, kBuildMinQuality);
  if (rc < 0) return ACE_ERROR("multiStruct.make_reader(reader, ...)", rc, -1);
  return rc;
}

int DimeWordsMethod::make(const char* path, int type, AceReporter* rep) {
  if (!path) return ACE_ERROR("path != null", -1, -1);
  // The reader lives for this call only, so the build must be done with it when make returns.
  FileWordsReader reader(path);
  return make(&reader, type, rep);
}

int DimeWordsMethod::make(TeraReader* reader, int type, AceReporter* rep, const char* name) {
  if (!reader) return ACE_ERROR("reader != null", -1, -1);
  // An empty name would give the bare file name ".chunk", so it is refused like null. With
  // "/data/base/TITLE" the scratch chunk is "/data/base/TITLE.chunk".
  if (!name || !*name) return ACE_ERROR("name of the build's scratch chunk", -1, -1);
  // Declared before `words`, and so destroyed after it, because `words` is given these characters
  // by pointer.
  const std::string chunk = std::string(name) + ".chunk";
  ReaderWordsReader words(reader, chunk.c_str());
  return make(&words, type, rep);
}

int DimeWordsMethod::clean() {
  // Acts on the index alone; the build and recall settings stay as they were.
  index_->clean();
  return 0;
}

// --- Lookups ------------------------------------------------------------------------------------

DimeWordsMethod::Plan DimeWordsMethod::lookup_plan(DastOptions::Call call) const {
  const DimeWordsRecallOptions::Settings s = recall_.settings(call);
  Plan plan;
  plan.min_value = s.min_value;
  plan.max_dist = s.max_dist;
  plan.num_cands = s.num_cands;
  plan.mode = s.mode;
  // The free-search modes are taken out first and the detect levels next, so the switch at the end
  // sees the remaining modes alone.
  if (dime_is_free_search(call)) {
    // Detection always transposes, whatever no_transpose says.
    plan.kind = Plan::MULTI_DETECT;
    // no_teaser is not asked here because kDetectOptions already contains its bit (0x200002
    // includes 0x200000). FS_COMPLETE without further options comes to 0x200002 | 0x20000 =
    // 0x220002.
    plan.options = kDetectOptions | (recall_.split_unmapped ? kSplitUnmapped : 0) |
                   (recall_.decompose ? kDecomposeOption : 0) |
                   (call == DastOptions::FS_COMPLETE ? kCompleteOption : 0);
    plan.model = call == DastOptions::FS_COMPLETE ? TeraEval::SHORT : recall_.det_model;
    return plan;
  }
  if (is_detect_level(call)) {
    plan.kind = Plan::SINGLE_RECALL;
    // A single-word recall takes transposition, model and mode from the settings of its level;
    // reeval, no_teaser, split_unmapped and decompose do not enter its options word.
    plan.options = s.transpose ? kTranspose : 0;
    plan.model = s.model;
    return plan;
  }
  int options = (s.transpose ? kTranspose : 0) | (recall_.reeval ? kReevalOption : 0) |
                (recall_.no_teaser ? kNoTeaserOption : 0) |
                (recall_.split_unmapped ? kSplitUnmapped : 0) |
                (recall_.decompose ? kDecomposeOption : 0);
  switch (call) {
    case DastOptions::EXACT:
      // The index's own exact answer, without the method's limits.
      return Plan{Plan::EXACT, options, 0, 0, 0, 0, 0};
    case DastOptions::COMPLETE:
      plan.kind = Plan::RECALL;
      plan.options = options | kCompleteOption;
      plan.model = TeraEval::SHORT;
      return plan;
    case DastOptions::APPROX:
      plan.kind = Plan::RECALL;
      plan.options = options;
      plan.model = recall_.model;
      return plan;
    case DastOptions::DETECT:
      plan.kind = Plan::RECALL;
      // DETECT drops reeval even when it is set: with reeval and transposition on, kTranspose |
      // 0x40000 becomes kTranspose again. Its model is fixed too, so the model option changes
      // APPROX but not DETECT.
      plan.options = options & ~kReevalOption;
      plan.model = TeraEval::LONG;
      return plan;
    default:
      // The kind stays NONE, which scan answers with null.
      return Plan{};
  }
}

DimeWordsMethod::EvalPlan DimeWordsMethod::eval_plan(DastOptions::Call call) const {
  // A detect level follows the transposition setting of its own row, while the modes in the switch
  // set kTranspose whatever the recall options say. Bits such as reeval and decompose play no part
  // in eval.
  if (is_detect_level(call)) {
    const DimeWordsRecallOptions::Settings s = recall_.settings(call);
    return {EvalPlan::SEVAL, s.transpose ? kTranspose : 0, s.model, s.mode};
  }
  switch (call) {
    case DastOptions::EXACT:
      return {EvalPlan::EVAL, kExactOption | kTranspose, recall_.model, 0};
    case DastOptions::COMPLETE:
      return {EvalPlan::EVAL, kCompleteOption | kTranspose, TeraEval::SHORT, 0};
    case DastOptions::APPROX:
      return {EvalPlan::EVAL, kTranspose, recall_.model, 0};
    case DastOptions::DETECT:
      return {EvalPlan::EVAL, kTranspose, TeraEval::LONG, 0};
    // FS_DETECT and FS_COMPLETE land here too: they have no query form in eval.
    default:
      return {};
  }
}

int DimeWordsMethod::single_detect_options(DastOptions::Call call) const {
  // The options word of a multi-word detection, but without the split_unmapped bit. FS_COMPLETE
  // with decompose gives 0x200002 | 0x400000 | 0x20000 = 0x620002.
  return kDetectOptions | (recall_.decompose ? kDecomposeOption : 0) |
         (call == DastOptions::FS_COMPLETE ? kCompleteOption : 0);
}

TeraResult* DimeWordsMethod::scan(const Plan& plan, const char* query, AceReporter* rep) const {
  const DimeWordsRecallOptions& o = recall_;
  switch (plan.kind) {
    case Plan::EXACT:
      // The plan's limits and model are not passed on, which is why lookup_plan can leave them at
      // 0.
      return index_->exact(query, plan.options, rep);
    case Plan::RECALL: {
      // The constructor takes the candidate count before the distance, the reverse of their order
      // in Plan. The unique_ptr frees the result on the error return, and release hands it to the
      // caller on success.
      auto result = std::make_unique<TeraResult>(query, plan.min_value, plan.num_cands,
                                                 plan.max_dist, nullptr);
      if (index_->recall(result.get(), plan.options, plan.model, nullptr, o.single_minqual,
                         o.single_maxedit, o.orig_weight, o.comp_markers()) < 0)
        return ACE_ERROR(
            "multiStruct.recall(result, options, eval_model, nullptr, "
            "single_min_qual, single_max_edit, orig_weight, comp_markers)",
            -1, nullptr);
      return result.release();
    }
    case Plan::SINGLE_RECALL: {
      auto result = std::make_unique<TeraResult>(query, plan.min_value, plan.num_cands,
                                                 plan.max_dist, nullptr);
      // Unlike recall, this call takes the matching mode and the reporter, but neither
      // single_minqual nor comp_markers.
      if (index_->single_recall(result.get(), plan.options, plan.mode, plan.model, o.single_maxedit,
                                o.orig_weight, rep) < 0)
        return ACE_ERROR(
            "multiStruct.single_recall(result, options, eval_mode, eval_model, "
            "single_max_edit, orig_weight, rep)",
            -1, nullptr);
      return result.release();
    }
    default:
      return nullptr;
  }
}

TeraScanGraph* DimeWordsMethod::detect(const Plan& plan, const char* query) const {
  TimerScope section("WORDS_METHOD_DETECT");
  if (!query) return nullptr;
  auto graph = std::make_unique<TeraScanGraph>(kDetectGraph, nullptr, plan.min_value,
                                               plan.num_cands, plan.max_dist, -1);
  // The graph outlives the caller's text.
  graph->query = graph->arena.arena.attach(query);
  const DimeWordsRecallOptions& o = recall_;
  // The reporter given to lookup does not reach this call; the index writes to the default one.
  if (index_->multi_detect(graph.get(), plan.options, plan.model, AceReporter::use_default(),
                           o.single_minqual, o.single_maxedit, o.orig_weight, o.comp_markers()) < 0)
    return ACE_ERROR(
        "multiStruct.multi_detect(graph, options, det_model, "
        "AceReporter::use_default(), single_min_qual, single_max_edit, orig_weight, "
        "comp_markers)",
        -1, nullptr);
  return graph.release();
}

TeraScanGraphHandle DimeWordsMethod::lookup(const char* query, DastOptions::Call call,
                                            AceReporter* rep) {
  // Both callbacks capture this one plan. detect serves the free-search modes and scan the others,
  // matching the split made in lookup_plan.
  const Plan plan = lookup_plan(call);
  return TeraScanGraphHandle::adopt(dime_lookup(
      query, call, [&] { return detect(plan, query); }, [&] { return scan(plan, query, rep); }));
}

TeraScanGraph* DimeWordsMethod::detect_single(const char* word, DastOptions::Call call,
                                              AceReporter* rep) {
  TimerScope section("SINGLE_WORD_DETECT");
  // Tested before the word, so a method without single_hits reports it even for a null word. The
  // flag comes from the build options or from a saved block, so the test also works after a read.
  if (!(build_flags_ & kSingleHits)) {
    AceReporter::of(rep)->printf("%s\n", kNoSingleHits);
    return nullptr;
  }
  if (!word) return nullptr;
  // The limits come straight from the settings, because lookup_plan would turn a free-search mode
  // into a multi-word detection.
  const DimeWordsRecallOptions::Settings s = recall_.settings(call);
  auto graph = std::make_unique<TeraScanGraph>(kSingleGraph, nullptr, s.min_value, s.num_cands,
                                               s.max_dist, -1);
  graph->query = graph->arena.arena.attach(word);
  if (index_->single_detect(graph.get(), single_detect_options(call), recall_.single_maxedit,
                            recall_.orig_weight, recall_.comp_markers(), rep) < 0)
    return ACE_ERROR(
        "multiStruct.single_detect(graph, options, single_max_edit, orig_weight, "
        "comp_markers, rep)",
        -1, nullptr);
  return graph.release();
}

TeraQueryRef DimeWordsMethod::eval(DastOptions::Call call, const char* query, AceReporter*) {
  const EvalPlan plan = eval_plan(call);
  // This null comes without an error line, unlike the ones below.
  if (plan.kind == EvalPlan::NONE || !query) return nullptr;
  if (plan.kind == EvalPlan::SEVAL) {
    TeraQueryRef q = TeraQueryRef::adopt(index_->seval(query, plan.options, plan.mode, plan.model));
    if (!q)
      return ACE_ERROR("tq = multiStruct.seval(query, options, eval_mode, eval_model)", -1,
                       nullptr);
    return q;
  }
  // The query gets the separator and map that belong to the index, so that its words are formed
  // and compared like those of the entries.
  TeraQueryRef q =
      TeraQueryRef::adopt(index_->eval(query, index_->map(), sep_, plan.options, plan.model));
  if (!q) {
    if (call == DastOptions::EXACT)
      return ACE_ERROR(
          "tq = multiStruct.eval(query, map, sepChar, options | TeraMulti::EXACT, eval_model)", -1,
          nullptr);
    return ACE_ERROR("tq = multiStruct.eval(query, map, sepChar, options, eval_model)", -1,
                     nullptr);
  }
  return q;
}

int DimeWordsMethod::split_entry(const char* entry, DastOptions::Call call, char*** parts,
                                 AceAttach* arena) const {
  if (call < DastOptions::DETECT0 || !entry || !parts || !arena) return -1;
  const size_t length = std::strlen(entry);
  // The split gets a copy, since the joined groups are later cut from the entry as given.
  char* copy = arena->attach(entry);
  char* words[TeraMulti::kMaxWords];
  int offsets[TeraMulti::kMaxWords];
  // Every separator byte may record a boundary, so the list can be as long as the entry.
  std::vector<int> ends(length + 1);
  int groups = 0;
  const int n =
      index_->string_split(copy, words, TeraMulti::kMaxWords, ends.data(), &groups, offsets);
  // *parts is not written in this case, so a caller must look at the count before the array.
  if (n <= 0) return 0;
  // The first group starts at part 0 without a reported boundary: count it as one.
  std::vector<int> bounds{0};
  bounds.insert(bounds.end(), ends.begin(), ends.begin() + groups);
  std::vector<char*> out(words, words + n);
  // Each pair of neighbouring bounds is one group. With 3 words and reported ends 2 and 3, bounds
  // is 0, 2, 3: the first group has two parts and is joined, the second has one part and is
  // already in `out`.
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    const int from = bounds[i], to = bounds[i + 1];
    if (to - from <= 1 || to > n) continue;
    // From the group's first part to the end of its last one, in the entry as given.
    const int begin = offsets[from];
    // The end is the last part's offset plus its length. If "new-york city" is split at offsets 0,
    // 4 and 9 with parts 0 and 1 as a group, the group runs from 0 to 4 + 4 = 8, which is
    // "new-york".
    const int end = offsets[to - 1] + static_cast<int>(std::strlen(words[to - 1]));
    out.push_back(arena->attach(entry + begin, end - begin));
  }
  // Room for 8-byte pointers, one more than there are strings, for the closing null: 3 words and
  // one joined group take 5 * 8 = 40 bytes. The returned count leaves the null out.
  auto** array = static_cast<char**>(arena->alloc(static_cast<int64_t>(out.size() + 1) * 8));
  std::copy(out.begin(), out.end(), array);
  array[out.size()] = nullptr;
  *parts = array;
  return static_cast<int>(out.size());
}

TeraQuery* DimeWordsMethod::create_amortized_query(DastOptions::Call,
                                                   const TeraScanGraph* graph) const {
  if (!graph) return nullptr;
  // The query keeps a plain pointer to this index, so it must be finished with before
  // configure_build_options or a failed read replaces index_. Its part weights are fixed now, from
  // the graph's present text.
  return new WordsAmortizedQuery(graph, index_.get(), recall_.det_model);
}

const char* DimeWordsMethod::show(uint32_t id, AceAttach* arena) const {
  return index_->show(id, arena);
}

// --- File block ---------------------------------------------------------------------------------

int DimeWordsMethod::save(AceFile* file) const {
  file->mem_point("Main Multi Word Structure");
  if (index_->save(file) < 0) return ACE_ERROR("rc = multiStruct.save(file)", -1, -1);
  // The values carry no field names, so a field added or moved here has to be added or moved in
  // read_block as well, and blocks already saved would no longer match.
  file->put_int(build_flags_);
  if (recall_.save(file) < 0) return ACE_ERROR("recallOpts.save(file)", -1, -1);
  file->put_bool(unique_);
  file->put_bool(use_auto_);
  file->put_bool(unbound_recall_);
  file->put_char(sep_);
  file->put_int(sort_);
  file->put_int(skip_);
  file->put_int(add_len_);
  file->put_int(refine_);
  file->put_int(filter_);
  // An unset name goes out as a null string, and read_block takes a null string as unset.
  file->put_string(c_str(add_));
  file->put_string(c_str(alias_));
  file->put_string(c_str(skip_export_));
  file->put_string(c_str(skip_file_));
  file->put_string(c_str(phonetics_));
  return 0;
}

void DimeWordsMethod::reset() {
  // The values here repeat the member initialisers of the class. A new field needs a line here
  // too, or its old value would survive a failed read.
  index_ = std::make_unique<TeraMulti>();
  build_flags_ = 0;
  unique_ = use_auto_ = unbound_recall_ = false;
  sep_ = ' ';
  sort_ = kSort;
  skip_ = kSkip;
  add_len_ = kAddLen;
  refine_ = kRefine;
  filter_ = kFilter;
  add_.reset();
  alias_.reset();
  skip_export_.reset();
  skip_file_.reset();
  phonetics_.reset();
  recall_ = DimeWordsRecallOptions();
}

int DimeWordsMethod::read(AceFile* file) {
  // read_block can fail after the index has been loaded, which would leave a new index beside old
  // settings; the reset removes that mix.
  if (read_block(file) == 0) return 0;
  reset();
  return -1;
}

int DimeWordsMethod::read_block(AceFile* file) {
  if (index_->read(file) < 0) return ACE_ERROR("rc = multiStruct.read(file)", -1, -1);
  int32_t build_flags;
  try {
    build_flags = file->get_int();
  } catch (const AceException&) {
    return ACE_ERROR("WORDS block within the file", -1, -1);
  }
  // Refuses any bit outside the two known ones: 0 to 3 pass, 4 does not.
  if (build_flags & ~(kSingleHits | kMergeEntries))
    return ACE_ERROR("build flags within single_hits | merge_entries", build_flags, -1);
  // Read into a local, like the fields after it, so recall_ changes only once the whole block has
  // been read.
  DimeWordsRecallOptions recall;
  if (recall.read(file) < 0) return ACE_ERROR("recallOpts.read(file)", -1, -1);
  try {
    // One `ok` collects the outcome of the three flag reads and is tested once after them.
    bool ok = true;
    const bool unique = dime_read_flag(file, &ok);
    const bool use_auto = dime_read_flag(file, &ok);
    const bool unbound = dime_read_flag(file, &ok);
    if (!ok) return ACE_ERROR("WORDS flags are 0 or 1", -1, -1);
    const char sep = file->get_char();
    int32_t ints[5];
    // Taken in the saved order sort, skip, add_len, refine, filter; the indexes 0 to 4 used below
    // depend on it.
    for (int32_t& v : ints) v = file->get_int();
    std::optional<std::string> names[5];
    // Needed only while the strings are read: each name gets its own copy, so no field points into
    // it afterwards.
    AceAttach scratch;
    for (auto& n : names)
      if (const char* text = file->get_string(&scratch)) n = std::string(text);
    // The reads are over, so a block that ends early has thrown before this point and the settings
    // change together or not at all.
    build_flags_ = build_flags;
    recall_ = recall;
    unique_ = unique;
    use_auto_ = use_auto;
    unbound_recall_ = unbound;
    sep_ = sep;
    sort_ = ints[0];
    skip_ = ints[1];
    add_len_ = ints[2];
    refine_ = ints[3];
    filter_ = ints[4];
    add_ = std::move(names[0]);
    alias_ = std::move(names[1]);
    skip_export_ = std::move(names[2]);
    skip_file_ = std::move(names[3]);
    phonetics_ = std::move(names[4]);
    return 0;
  } catch (const AceException&) {
    return ACE_ERROR("WORDS block within the file", -1, -1);
  }
}

int DimeWordsMethod::instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                    unsigned int /*type*/) {
  if (index_->instant_extend(mem, first_base_id) < 0)
    return ACE_ERROR("index_->instant_extend(mem, first_base_id)", -1, -1);
  return 0;
}

void DimeWordsMethod::instant_ext_create() {
  // The interface has no return value here, so a failure shows only in the error line.
  if (index_->ext_create() < 0) ACE_ERROR("index_->ext_create()", -1, -1);
}

int DimeWordsMethod::instant_ext_load() {
  if (index_->ext_load() < 0) return ACE_ERROR("index_->ext_load()", -1, -1);
  return 0;
}

int DimeWordsMethod::add_instant_item(unsigned int id, const char* text, AceReporter* rep) {
  const int64_t got = index_->add_instant_item(id, text, rep);
  // The sign is tested on the 64-bit answer, before it is narrowed to int.
  if (got < 0) return ACE_ERROR("index_->add_instant_item(id, text)", -1, -1);
  return static_cast<int>(got);
}
