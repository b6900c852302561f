#include "kernel/dime/frame/dime_method_frame.h"

#include <cstring>
#include <mutex>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/score/tera_eval.h"

DimeMethodRegistration::DimeMethodRegistration(const char* tag, const char* name,
                                               MethodFactory method, DetectorFactory detector,
                                               ParserSource build_parser,
                                               ParserSource recall_parser) {
  const auto magic = static_cast<uint32_t>(magic_number(tag));
  if (method) {
    method_.factory = method;
    method_.magic = magic;
    method_.name = name;
    (void)MagicConstructor<DastBaseMethod>::get_constructors(&method_);  // enters the record
  }
  if (detector) {
    detector_.factory = detector;
    detector_.magic = magic;
    detector_.name = name;
    (void)MagicConstructor<DastDetectorInterface>::get_constructors(&detector_);  // as above
  }
  if (build_parser) dast_build_options_parser(name, build_parser());
  // Each kind registers its parser once, here; the registry hands it back.
  if (recall_parser) (void)dast_recall_options_parser(name, recall_parser());
}

std::mutex& dime_options_mutex() {
  static std::mutex mutex;
  return mutex;
}

int dime_parse_options(AceOptionsParser* parser, const char* text, AceReporter* rep,
                       const char* expression,
                       const std::function<int(AceOptionsParser*)>& read_back) {
  if (!parser) return ACE_ERROR("parser != null", -1, -1);
  std::lock_guard<std::mutex> held(dime_options_mutex());
  if (parser->parse(text, rep) < 0) return ACE_ERROR(expression, -1, -1);
  return read_back(parser) < 0 ? -1 : 0;
}

const char* dime_given_name(const char* value) {
  if (!value || !*value || std::strcmp(value, "{}") == 0) return nullptr;
  return value;
}

int dime_eval_model(const char* name, int* model) {
  const int found = TeraEval::get_model_enum(name);
  if (found < 0 || found >= TeraEval::kNumModels)
    return ACE_ERROR("TeraEval::get_model_enum(eval_model) names a model", found, -1);
  *model = found;
  return 0;
}

void dime_report_failure(const char* expression) {
  ACE_ERROR(expression, -1, 0);
}

TeraScanGraph* dime_result_graph(TeraResult* result, const char* query) {
  return new TeraScanGraph(result, query, -1);
}

int dime_set_instant_enabled(bool on, bool has_extension, bool* enabled, const char* message) {
  if (on && !has_extension) {
    AceReporter::use_default()->ev_wprintf("%s", message);
    return -1;
  }
  *enabled = on;
  return 0;
}
