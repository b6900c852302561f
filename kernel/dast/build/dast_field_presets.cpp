/*
 * Fills a preset with a method name and fixed option texts, then makes that method, configures it
 * and offers it to a field. A maker that cannot brace a caller's text notes this in the preset,
 * and dast_configure_preset then makes no method. Later option errors go into the same `failed`
 * and `code` members.
 */
#include "kernel/dast/build/dast_field_presets.h"

#include <cfloat>
#include <cstdio>
#include <memory>

#include "kernel/ace/ace_option.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_method.h"

// With test_build off, a refused build text does not drop the method. A max_edit of 2 gives the
// recall text "-min_value 171 -max_edit 2".
DastFieldPreset dast_ident_preset(const TeraMap* map, int max_edit) {
  DastFieldPreset p;
  p.method = "AUTO";
  p.map = map;
  p.test_build = false;
  p.recall = "-min_value 171 -max_edit " + std::to_string(max_edit);
  return p;
}

DastFieldPreset dast_term_preset(const TeraMap* map) {
  DastFieldPreset p;
  p.method = "EDIT";
  p.map = map;
  return p;
}

DastFieldPreset dast_phrase_preset(const TeraMap* map, const char* separators,
                                   const char* alias_file) {
  DastFieldPreset p;
  p.method = "WORDS";
  p.map = map;
  p.build = "-skip 100 -add ";
  if (AceStringParser::protect(separators ? separators : "", &p.build) < 0) {
    p.failed = "AceStringParser::protect(separators)";
    p.code = -1;
    p.refused = "separators";
    return p;
  }
  p.build += " -single_alias_file ";
  if (AceStringParser::protect(alias_file ? alias_file : "", &p.build) < 0) {
    p.failed = "AceStringParser::protect(alias_file)";
    p.code = -1;
    p.refused = "alias_file";
  }
  return p;
}

DastFieldPreset dast_integer_preset() {
  DastFieldPreset p;
  p.method = "DIRECT";
  return p;
}

DastFieldPreset dast_double_preset() {
  DastFieldPreset p;
  p.method = "DOUBLE";
  char smallest[64];
  // "%e" keeps six decimals and here rounds towards zero, to -1.797693e+308, so the text still
  // reads back as a finite double.
  std::snprintf(smallest, sizeof smallest, "-smallest %e", -DBL_MAX);
  p.build = smallest;
  return p;
}

int dast_configure_preset(DastBase* base, const char* field, DastFieldPreset* preset) {
  std::unique_ptr<DastBaseMethod> method;
  if (!preset->drop && !preset->failed)
    method.reset(MagicConstructor<DastBaseMethod>::create(preset->method));
  if (method) {
    int rc = method->configure_build_options(preset->build.c_str(), preset->map);
    if (preset->test_build && rc < 0) {
      preset->failed = "method->configure_build_options(build, map)";
      preset->code = rc;
      // Dropping the method here also skips the recall step, and the field is handed null.
      method.reset();
    }
  }
  if (method) {
    int rc = method->configure_recall_options(preset->recall.c_str());
    if (rc < 0) {
      preset->failed = "method->configure_recall_options(recall)";
      preset->code = rc;
      method.reset();
    }
  }
  const int index = base->configure_field(field, method.get());
  // Taken when the field holds it now; otherwise the field copied its settings or refused it.
  if (index >= 0 && base->get_method(index) == method.get()) method.release();
  return index;
}
