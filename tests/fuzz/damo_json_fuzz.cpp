// libFuzzer target for the JSON layer: the input up to its first LF is a JMESPath expression,
// the rest a JSON document. The document is parsed (refusals are fine), its compact text must
// read back to the same value, the expression is compiled and searched on it (errors are
// fine), and the same bytes go through structure discovery and the JSON-lines input as a
// file. A crash, a sanitizer report or a broken round trip aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kernel/ace/ace_exception.h"
#include "kernel/damo/damo_json_input.h"
#include "kernel/damo/damo_json_structure.h"
#include "kernel/damo/internal/damo_json_path.h"
#include "kernel/damo/internal/damo_json_value.h"
#include "testing/saved_formats.h"

namespace {

[[noreturn]] void fault(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", what, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\n');
  std::string expression = cut == std::string::npos ? input : input.substr(0, cut);
  std::string document = cut == std::string::npos ? std::string() : input.substr(cut + 1);
  DamoJsonValue value;
  bool parsed = true;
  try {
    value = damo_json_parse(document.data(), document.size());
  } catch (const AceException&) {
    parsed = false;
  }
  if (parsed) {
    std::string text = damo_json_text(value);
    DamoJsonValue back;
    try {
      back = damo_json_parse(text.data(), text.size());
    } catch (const AceException&) {
      fault("printed text does not parse", text);
    }
    if (back != value || damo_json_text(back) != text) fault("text does not round-trip", text);
  }
  std::unique_ptr<DamoJsonPath> path;
  try {
    path = std::make_unique<DamoJsonPath>(expression.c_str());
  } catch (const AceException&) {
  }
  if (path && parsed) {
    try {
      DamoJsonScratch scratch;
      const DamoJsonValue* result = path->search(value, &scratch);
      std::string out;
      damo_json_value_string(*result, &out);
    } catch (const AceException&) {
    }
  }
  const char* file = saved_formats::scratch_path();
  if (!saved_formats::write_file(file, reinterpret_cast<const uint8_t*>(document.data()),
                                 document.size()))
    return 0;
  DamoJson discovery;
  if (discovery.init(file) == 0 && discovery.get_structure() == 0) {
    JsonOutput* lines;
    discovery.get_output(&lines);
  }
  const char* fields[] = {expression.c_str(), "@"};
  try {
    std::unique_ptr<DamoInput> in(DamoJsonLinesInput(file, fields, 2, nullptr));
    in->set_error_correction(DamoInput::kIgnoreLine, nullptr, nullptr);
    long long nr;
    for (int i = 0; i < 10000 && in->read_line(&nr, 0) != -1; ++i) {
    }
  } catch (const AceException&) {
  }
  return 0;
}
