// What a program hands to a record base and what it tunes for the whole process: matching
// methods made by name (`DastBaseMethod`), detectors (`DastDetectorInterface`, made by
// `DastResource`), the process-wide matching settings and services (`DastResource`) and the
// parallelism of builds and evaluations (`DastParallelResource`).
//
// A method or detector belongs to its Python object until a base or a strategy takes it over;
// the object is empty from then on. Values the kernel stores and answers as they are (a
// negative length bias, a negative biggest group, a parallel switch) come back as values, not
// as errors; what the kernel would write or read past its tables is refused here first.

#include <Python.h>

#include <cstring>
#include <memory>

#include "interface/plpie/frame/pie_method.h"
#include "interface/plpie/frame/pie_reader.h"
#include "interface/plpie/types/pie_base.h"
#include "interface/plpie/types/pie_tera.h"
#include "kernel/ace/ace_md5.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_logic.h"
#include "kernel/dast/alias/dast_alias_gen.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/dime/date/dime_date_method.h"
#include "kernel/dime/frame/dime_regex_detector.h"
#include "kernel/dime/geo/dime_geo_detector.h"
#include "kernel/dime/geo/dime_geo_levels.h"
#include "kernel/dime/strategy/dime_prune_strategy.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_map.h"

namespace {

// A geo detector over its own copy of the map: the program may delete its map while the base
// that took the detector over still reads through it.
struct PieMapCopy {
  // A null map leaves the member as its default constructor made it.
  explicit PieMapCopy(const TeraMap* from) {
    if (from) (void)map.copy(from);
  }
  TeraMap map;
};

// The order of the bases matters. PieMapCopy comes first, so the copy exists before the
// DimeGeoDetector constructor receives its address, and it is destroyed after the detector that
// reads through it. Making the map an ordinary member of this class would construct it too late,
// since members come after all bases.
class PieGeoDetector : private PieMapCopy, public DimeGeoDetector {
 public:
  // The constructor parameter is also called map and hides the member, so the qualified name is
  // needed to pass the address of the copy and not something based on the caller's pointer.
  PieGeoDetector(const TeraMap* map, const char* locations)
      : PieMapCopy(map), DimeGeoDetector(&this->PieMapCopy::map, locations) {}
};

// One help line per declared option of `parser`, None for no parser.
PyObject* help_lines(PieHandle& h, AceOptionsParser* parser) {
  // The type of the answer is optional because a missing parser is a normal outcome here, not an
  // error.
  h.answers(kPieOptStrList);
  // The count of -1 stands for None, which keeps "no parser" apart from a parser with no options,
  // whose count is 0. The cast picks the string list overload for the null pointer.
  if (!parser) return h.result_list(-1, static_cast<const char* const*>(nullptr));
  char** lines = nullptr;
  // The lines are allocated in the arena of the call, so nothing is freed here and the list must
  // be built before the call ends.
  const int n = parser->get_help_strings(&lines, &h.attach);
  return h.result_list(n, lines);
}

}  // namespace

// ---- DastBaseMethod

PIE_TYPE(DastBaseMethod, DastBaseMethod, PieFlags::kNoInstances, PieTypeNoInit)
PIE_REGISTER(DastBaseMethod);

// The Python type has no constructor of its own; its objects come from here or from
// get_prune_strategy. The name is looked up in the registry of MagicConstructor, so which names
// work depends on the methods registered in the program.
PIE_STATIC_METHOD(DastBaseMethod, create_base_method, "Creates and returns a new DastBaseMethod.") {
  h.answers(pie_object<DastBaseMethod>());
  const char* name = h.arg_str("name", "Registered name of the method (any case)");
  if (h.done()) return nullptr;
  return h.wrap(MagicConstructor<DastBaseMethod>::create(name));
}

PIE_METHOD(DastBaseMethod, configure_recall_options,
           "Reconfigures the recall options in the method.") {
  const char* config_string = h.arg_str("config_string", "Recall option text of the method");
  if (h.done()) return nullptr;
  // The kernel's return code is the answer; the method is changed in place and the Python object
  // stays the same.
  return h.result(self->configure_recall_options(config_string));
}

// ---- DastDetectorInterface: made by the factories of DastResource, no methods of its own

PIE_TYPE(DastDetectorInterface, DastDetectorInterface, PieFlags::kNoInstances, PieTypeNoInit)
PIE_REGISTER(DastDetectorInterface);

// ---- DastParallelResource

PIE_TYPE(DastParallelResource, PieNoKernel, PieFlags::kNoInstances, PieTypeNoInit)

#define PIE_PARALLEL_COUNT(setter, getter, set_doc, get_doc) \
  PIE_CLASS_METHOD(DastParallelResource, setter, set_doc) {  \
    int num = h.arg_int("num", "Count, clamped to 1..64");   \
    if (h.done()) return nullptr;                            \
    return h.result(DastParallelResource::setter(num));      \
  }                                                          \
  PIE_CLASS_METHOD(DastParallelResource, getter, get_doc) {  \
    if (h.done()) return nullptr;                            \
    return h.result(DastParallelResource::getter());         \
  }
// A switch is stored as given, a negative one too: it is a value, not a failure.
#define PIE_PARALLEL_SWITCH(setter, getter, set_doc, get_doc)         \
  PIE_CLASS_METHOD(DastParallelResource, setter, set_doc) {           \
    h.answers(kPieValue);                                             \
    int state = h.arg_int("state", "1 to activate, 0 to deactivate"); \
    if (h.done()) return nullptr;                                     \
    return h.result(DastParallelResource::setter(state));             \
  }                                                                   \
  PIE_CLASS_METHOD(DastParallelResource, getter, get_doc) {           \
    h.answers(kPieValue);                                             \
    if (h.done()) return nullptr;                                     \
    return h.result(DastParallelResource::getter());                  \
  }

PIE_PARALLEL_COUNT(set_build_worker_threads, get_build_worker_threads,
                   "Sets the number of worker threads for the base build.",
                   "Gets the current number of worker threads during the base build.")
PIE_PARALLEL_COUNT(set_multifield_collect_parts, get_multifield_collect_parts,
                   "Sets the number of parallel parts for interval collection.",
                   "Gets the current number of parallel parts for interval collection.")
PIE_PARALLEL_COUNT(set_multifield_eval_parts, get_multifield_eval_parts,
                   "Sets the number of parallel parts for the multifield evaluation.",
                   "Gets the current number of parallel parts during multifield evaluation.")
PIE_PARALLEL_COUNT(set_flexform_collect_parts, get_flexform_collect_parts,
                   "Sets the number of parallel parts for the FlexForm interval collection.",
                   "Gets the number of parallel parts for the FlexForm interval collection.")
PIE_PARALLEL_COUNT(set_flexform_eval_parts, get_flexform_eval_parts,
                   "Sets the number of parallel parts for the FlexForm evaluation.",
                   "Gets the current number of parallel parts during FlexForm evaluation.")
PIE_PARALLEL_SWITCH(set_single_field_parallel, get_single_field_parallel,
                    "Activates or deactivates parallel execution of single field queries.",
                    "Returns whether parallel execution of single field queries is currently "
                    "active.")
PIE_PARALLEL_SWITCH(set_flex_region_parallel, get_flex_region_parallel,
                    "Activates or deactivates parallel evaluation of FED regions.",
                    "Returns whether parallel evaluation of FED regions is currently active.")
#undef PIE_PARALLEL_COUNT
#undef PIE_PARALLEL_SWITCH

// ---- DastResource

PIE_TYPE(DastResource, PieNoKernel, PieFlags::kNoInstances, PieTypeNoInit)

#define RESOURCE(method, doc) PIE_STATIC_METHOD(DastResource, method, doc)

RESOURCE(set_edit_detect_algorithm,
         "Sets the algorithm for detection corresponding to the given algorithm or model.") {
  // The index is not checked here; the range 0 to 9 is left to the kernel's setter, whose return
  // code is the answer.
  int n = h.arg_int("n", "Setting index (0-9)");
  const char* algo = h.arg_str("algo", "Algorithm name string");
  // Left out, the model reaches the setter as null, not as the name of some default.
  const char* model = h.opt_str("model", nullptr, "Optional model string");
  if (h.done()) return nullptr;
  return h.result(set_edit_detect_algorithm(n, algo, model));
}

RESOURCE(set_edit_detect_algorithm_enum,
         "Sets the algorithm for detection using Algorithm and EvalModel enum values.") {
  int n = h.arg_int("n", "Setting index (0-9)");
  // Enumeration values arrive as long, while the kernel takes int, hence the check before the
  // casts below.
  long algo = h.arg_enum(&Algorithm_enum, "algo", "Algorithm enum value");
  long model = h.arg_enum(&EvalModel_enum, "model", "Evaluation model enum value");
  if (h.done()) return nullptr;
  // Without this check a value such as 4294967296 would be cut to 0 where long has 64 bits, and
  // would silently select a different algorithm or model.
  if (!pie_fits_int(algo) || !pie_fits_int(model)) return nullptr;
  return h.result(
      set_edit_detect_algorithm_enum(n, static_cast<int>(algo), static_cast<int>(model)));
}

// The setters of one value of a detection setting: 0, -1 for a bad index or value.
#define EDIT_DETECT(method, value_doc, doc)        \
  RESOURCE(method, doc) {                          \
    int n = h.arg_int("n", "Setting index (0-9)"); \
    int value = h.arg_int("value", value_doc);     \
    if (h.done()) return nullptr;                  \
    return h.result(method(n, value));             \
  }
// In each of these lines the first name serves twice: as the Python method and as the kernel
// function it calls. A new setting of this kind needs a kernel function that takes the index and
// one int.
EDIT_DETECT(set_edit_detect_min, "Minimum confidence value", "Sets the min value of candidates.")
EDIT_DETECT(set_edit_detect_dist, "Maximum edit distance", "Sets the max edit distance.")
EDIT_DETECT(set_edit_detect_cands, "Number of candidates", "Sets the number of candidates.")
EDIT_DETECT(set_edit_detect_option_phonetics, "Phonetics flag value", "Sets the phonetics option.")
EDIT_DETECT(set_edit_detect_option_transpose, "Transpose flag value",
            "Sets the edit detection transpose option.")
#undef EDIT_DETECT

RESOURCE(get_recall_options_defaults, "Returns the defaults for the recall options of a method.") {
  // Declared as plain text, not as optional text, so the body has to supply a string in every
  // case.
  h.answers(kPieText);
  const char* method = h.arg_str("method", "Name of the method");
  if (h.done()) return nullptr;
  const char* text = get_recall_options_defaults(method);
  // The kernel may answer null; Python then gets an empty string, so callers can use the result
  // without testing for None.
  return h.result(text ? text : "");
}

RESOURCE(get_build_options_defaults, "Returns the defaults for the build options of a method.") {
  h.answers(kPieText);
  const char* method = h.arg_str("method", "Name of the method");
  if (h.done()) return nullptr;
  const char* text = get_build_options_defaults(method);
  // The same rule as for the recall defaults: null becomes the empty string, to keep the promise
  // of kPieText.
  return h.result(text ? text : "");
}

RESOURCE(get_alias_generator_defaults, "Returns the defaults for an alias generator.") {
  // Optional text, unlike the two methods above: here a null from the generator lookup reaches
  // Python as None instead of an empty string. Messages of the lookup go to the default reporter.
  h.answers(kPieOptText);
  const char* generator = h.arg_str("generator", "Name of the alias generator");
  if (h.done()) return nullptr;
  return h.result(DastAliasGenerator::get_defaults(generator, AceReporter::use_default()));
}

RESOURCE(set_geo_detect_half_dist, "Sets the geo_detect_half_dist for setting n.") {
  int n = h.arg_int("n", "Setting index (0-9)");
  int units = h.arg_int("units", "Half distance value in units");
  if (h.done()) return nullptr;
  // The value goes to the kernel in its own units and without a range check here; the caller sees
  // the setter's return code.
  return h.result(set_geo_detect_half_dist(n, units));
}

RESOURCE(set_geo_detect_hit_circle, "Sets the geo_detect_hit_circle for setting n.") {
  int n = h.arg_int("n", "Setting index (0-9)");
  int units = h.arg_int("units", "Hit circle radius in units");
  if (h.done()) return nullptr;
  return h.result(set_geo_detect_hit_circle(n, units));
}

RESOURCE(set_bias_base_model, "Sets the active bias_base_model.") {
  const char* model = h.arg_str("model", "Name of the model to set as bias base model");
  if (h.done()) return nullptr;
  // Takes the model by name, whereas the kernel's getter answers an id. The two methods still fit
  // together because get_bias_base_model translates that id back into a name.
  return h.result(TeraEval::set_bias_base_model(model));
}

RESOURCE(get_bias_base_model,
         "Returns a string containing the name of the active bias_base_model.") {
  h.answers(kPieOptText);
  if (h.done()) return nullptr;
  // Two steps: the id of the active model, then its name. The declared type lets a null name come
  // back as None.
  return h.result(TeraEval::get_model_name(TeraEval::get_bias_base_model()));
}

RESOURCE(set_length_bias, "Sets the length_bias in the range from 'from' to 'to'.") {
  // A bias may be negative, so the sign of the result cannot tell success from failure. The answer
  // is declared a plain value and the body decides itself what is an error.
  h.answers(kPieValue);
  int from = h.arg_int("from", "Start of the length range");
  int to = h.arg_int("to", "End of the length range");
  int value = h.arg_int("value", "Bias value to set (-100 to 255)");
  if (h.done()) return nullptr;
  // Success is recognised by the kernel repeating the value. For a value of -20, an answer of -20
  // is returned as it is, while an answer of -1 becomes a failure; for a value of 40, an answer of
  // -1 fails as well.
  const int rc = TeraEval::set_length_bias(from, to, value);
  // A stored negative bias is answered as it is; only a refused value is an error.
  if (rc != value) return h.fail(rc);
  return h.result(rc);
}

RESOURCE(get_length_bias, "Returns the bias at the given length.") {
  h.answers(kPieValue);
  int length = h.arg_int("length", "Length value to query");
  if (h.done()) return nullptr;
  // A negative length has no bias; a negative bias is a value.
  const int bias = TeraEval::get_length_bias(length);
  // Both conditions are needed. A bias of -20 at length 4 is a valid answer and is returned; a
  // negative answer for length -1 is reported as a failure.
  if (length < 0 && bias < 0) return h.fail(bias);
  return h.result(bias);
}

RESOURCE(set_ref_date,
         "Sets the reference date used by the date detector.\nPass the empty string to use the "
         "query time.") {
  const char* date = h.arg_str("date", "Reference date as YYYY-MM-DD ('' for the query time)");
  if (h.done()) return nullptr;
  // The setting belongs to the process, not to one base, so it affects date detection everywhere
  // until it is set again.
  return h.result(DimeDateMethod::set_ref_date(date, nullptr));
}

RESOURCE(set_logic_plus_weight, "Sets the weight of the OR part for the plus group.") {
  int weight = h.arg_int("weight", "Weight between 0 and 100");
  if (h.done()) return nullptr;
  // The cast hands the kernel's answer on as an int. The range of 0 to 100 is not checked here.
  return h.result(static_cast<int>(DareLogicConfig::set_plus_weight(weight)));
}

RESOURCE(set_var_model, "Sets the model internally used by the VAR model.") {
  const char* model = h.arg_str("model", "Evaluation model name");
  if (h.done()) return nullptr;
  return h.result(TeraEval::set_var_model(model));
}

RESOURCE(get_var_model, "Returns the name of the internal model used by the VAR model.") {
  h.answers(kPieOptText);
  if (h.done()) return nullptr;
  // Answers None when the kernel has no name to give.
  return h.result(TeraEval::get_var_model());
}

RESOURCE(default_model, "Returns the default model name for the given algorithm.") {
  h.answers(kPieText);
  const char* algorithm = h.arg_str("algorithm", "Algorithm name to look up the default model for");
  if (h.done()) return nullptr;
  // The starting value is the fallback: the return code of get_mode is not looked at, so if it
  // leaves the model untouched for a name it does not know, the answer is the name of MAXIMUM.
  TeraEval::Model model = TeraEval::MAXIMUM;
  TeraEval::get_mode(algorithm, &model);
  return h.result(TeraEval::get_model_name(model));
}

RESOURCE(set_field_pessimism, "Sets the pessimism for a base field identified by its base ID.") {
  int base_id = h.arg_int("base_id", "The base ID of the field (0-63)");
  int percentage = h.arg_int("percentage", "The pessimism as a percentage value");
  if (h.done()) return nullptr;
  // Refused here because the base id selects an entry in a table of the kernel: 63 is the last
  // valid id, 64 and -1 raise ValueError. The percentage is passed on without a check.
  if (base_id < 0 || base_id > 63)
    return PyErr_Format(PyExc_ValueError,
                        "DastResource.set_field_pessimism: base id %d outside 0..63", base_id),
           nullptr;
  return h.result(DareField::set_field_pessimism(base_id, percentage));
}

RESOURCE(set_default_biggest_group,
         "Sets the default value for the biggest group parameter in TeraResult.") {
  // Needed because the method answers its own argument: a negative value must come back as a value
  // and not be taken for an error code.
  h.answers(kPieValue);
  int value = h.arg_int("value", "Value to be set");
  if (h.done()) return nullptr;
  // The setting is stored under a name in the tracer, not in TeraResult itself. The key must stay
  // exactly as it is spelled here, since nothing but this string links it to the code that reads
  // it.
  AceTracer::set("BIGGEST_GROUP", value);
  return h.result(value);
}

RESOURCE(detect_regexp, "Detects a string using a regular expression.") {
  h.answers(kPieText);
  const char* reg_exp = h.arg_str("reg_exp", "Regular expression to be tested");
  const char* input_string = h.arg_str("input_string", "Text to search");
  if (h.done()) return nullptr;
  // The text found is placed in the arena of the call and copied into a Python string on return.
  // No detector object is left behind, unlike with get_regex_detector.
  return h.result(DimeRegexDetector::detect_string(reg_exp, input_string, &h.attach));
}

RESOURCE(get_geo_detector, "Creates a geo detector with the given mapping.") {
  h.answers(pie_object<DastDetectorInterface>());
  // The false marks an argument that stays with its Python object; the methods of
  // get_prune_strategy are passed with true and are taken over.
  const TeraMap* map = h.arg_obj<TeraMap>("map", "Map for the internal automaton (copied)", false);
  const char* locations_file =
      h.arg_str("locations_file", "File containing location strings and their coordinates");
  if (h.done()) return nullptr;
  // The type is named explicitly so that Python gets a DastDetectorInterface; PieGeoDetector
  // itself has no Python type.
  return h.wrap<DastDetectorInterface>(new PieGeoDetector(map, locations_file));
}

RESOURCE(get_prune_strategy, "Configures a filter strategy over one field.") {
  h.answers(pie_object<DastBaseMethod>());
  // With true the object gives up its method: afterwards the Python object is empty and must not
  // be used for another strategy or base. The same holds for the evaluation method below.
  DastBaseMethod* filter =
      h.arg_obj<DastBaseMethod>("filter", "Method used for primary lookup (taken over)", true);
  DastBaseMethod* evaluation = h.arg_obj<DastBaseMethod>(
      "evaluation", "Method used for evaluating the candidates (taken over)", true);
  // Passed on as given; this method does not restrict it to 0 and 1.
  int storage = h.opt_int("storage", 0, "Whether the candidates are stored (1) or not (0)");
  const char* filter_transform =
      h.opt_str("filter_transform", "", "Transformation for the primary method");
  if (h.done()) return nullptr;
  // The strategy owns both methods from here on, also when its construction throws.
  return h.wrap<DastBaseMethod>(
      new DimePruneStrategy(filter, evaluation, storage, filter_transform));
}

RESOURCE(getMD5hash, "Calculates the MD5 checksum of a string.") {
  h.answers(kPieText);
  const char* data_string = h.arg_str("data_string", "The input string to hash");
  if (h.done()) return nullptr;
  // The function takes no length, so the hash covers the bytes up to the first zero byte. The
  // resulting text lies in the arena of the call.
  return h.result(MD5_from_string(data_string, &h.attach));
}

RESOURCE(get_available_modes, "Returns a list of all available recall mode strings.") {
  // A list in every case, without the None that the help methods below can answer.
  h.answers(kPieStrList);
  if (h.done()) return nullptr;
  const char** names = nullptr;
  // The kernel sets the pointer to an array in the arena of the call and returns its length; both
  // go into the list unchanged.
  const int n = DastOptions::get_available_modes(&names, &h.attach);
  return h.result_list(n, names);
}

RESOURCE(get_recall_options_help_strings,
         "Returns the help strings for the recall options of a method.") {
  h.answers(kPieOptStrList);
  const char* method = h.arg_str("method", "Name of the method");
  if (h.done()) return nullptr;
  // When no parser is found for the method, help_lines answers None instead of raising.
  return help_lines(h, dast_recall_options_parser(method, nullptr));
}

RESOURCE(get_build_options_help_strings,
         "Returns the help strings for the build options of a method.") {
  h.answers(kPieOptStrList);
  const char* method = h.arg_str("method", "Name of the method");
  if (h.done()) return nullptr;
  // Differs from the recall variant just in the parser it asks for; the lines are made and
  // returned by the same helper.
  return help_lines(h, dast_build_options_parser(method, nullptr));
}

RESOURCE(get_regex_detector, "Creates a regular expression detector.") {
  h.answers(pie_object<DastDetectorInterface>());
  // One count per list, because the three lists arrive independently and their lengths have to be
  // compared before the kernel sees the arrays.
  int n = 0, np = 0, nt = 0;
  const char** expressions =
      h.arg_str_list("expressions", "List of regular expressions per field", &n);
  const int* penalties = h.arg_int_list("penalties", "List of penalties per field", &np);
  // An entry may be None here, which means no transformation for that field. This is why the list
  // is not put through pie_no_none as the expressions are.
  const char** transformations = h.arg_str_list(
      "transformations", "List of transformations per field (None: no transformation)", &nt);
  if (h.done()) return nullptr;
  // The kernel reads one penalty and one transformation per expression.
  if (np != n || nt != n)
    return PyErr_Format(PyExc_ValueError,
                        "DastResource.get_regex_detector: %d expressions, %d penalties and %d "
                        "transformations (one each per field)",
                        n, np, nt),
           nullptr;
  // Three empty lists pass the comparison above, as 0 equals 0, so the empty case needs its own
  // test.
  if (n < 1)
    return PyErr_SetString(PyExc_ValueError,
                           "DastResource.get_regex_detector: no expression given"),
           nullptr;
  // Every field needs a pattern, so a None among the expressions is refused by name before the
  // detector is constructed.
  if (!pie_no_none(expressions, n, "expressions")) return nullptr;
  // The constructor gets one count for three arrays, which is correct solely because of the checks
  // above. The explicit type gives Python the common detector interface, the same as for a geo
  // detector.
  return h.wrap<DastDetectorInterface>(
      new DimeRegexDetector(n, expressions, penalties, transformations));
}

#undef RESOURCE
