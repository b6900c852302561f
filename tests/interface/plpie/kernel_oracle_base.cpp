// The kernel's answers on record bases for the face's tests (see kernel_oracle_base.h): a base
// configured and built straight on the kernel from a plan, and a saved base read back, each
// described by what its getters, records, collation and recalls answer.

#include "kernel_oracle_base.h"

#include <cfloat>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_md5.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dast/alias/dast_alias_gen.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dast/frame/dast_options.h"
#include "testing/built_base.h"
#include "testing/quiet_reporter.h"

namespace {

// Drives the kernel directly from JSON requests and returns what it says as JSON. base_answer
// picks an answer function by the request's case. A base built from a plan and a saved one read
// back both go through view, so the two descriptions have the same shape and can be compared.
// Bases are held in a Base pointer, so an exception on the way still releases them. A failed build
// or load ends in a runtime_error, while the return codes of the detection setters and of the dump
// are part of the answer.
nlohmann::json text_or_null(const char* s) {
  return s ? nlohmann::json(s) : nlohmann::json(nullptr);
}

// The method of a plan's field made by its registered name and given its option texts, written
// out here as the kernel reads them: the face's own composition is what is under test.
DastBaseMethod* plan_method(const nlohmann::json& field) {
  // A missing preset and an empty one both mean a field without a method; plan_answer then skips
  // configure_field.
  const std::string preset = field.value("preset", "");
  if (preset.empty()) return nullptr;
  // A preset outside this table makes names.at throw std::out_of_range.
  static const std::map<std::string, const char*> names = {{"ident", "AUTO"},
                                                           {"term", "EDIT"},
                                                           {"phrase", "WORDS"},
                                                           {"integer", "DIRECT"},
                                                           {"double", "DOUBLE"}};
  // Owned here until the release at the end, so the throws below free the method.
  std::unique_ptr<DastBaseMethod> method(
      MagicConstructor<DastBaseMethod>::create(names.at(preset)));
  const TeraMap* map = field.contains("map") ? oracle_recipe_map(field) : nullptr;
  // An ident field without max_edit ends up with "-min_value 171 -max_edit 2"; the other presets
  // keep the first part alone.
  std::string build, recall = "-min_value 171";
  if (preset == "ident") recall += " -max_edit " + std::to_string(field.value("max_edit", 2));
  if (preset == "phrase")
    build =
        "-skip 100 -add {" + field.value("separators", std::string()) + "} -single_alias_file {}";
  // The lowest finite double, not the smallest positive one. %e prints -DBL_MAX as -1.797693e+308,
  // rounded towards zero, so the text still stands for a finite value; the whole option takes 24
  // characters of the 64.
  if (preset == "double") {
    char smallest[64];
    std::snprintf(smallest, sizeof smallest, "-smallest %e", -DBL_MAX);
    build = smallest;
  }
  // Called for each preset, with an empty text for ident, term and integer. A negative answer is
  // tolerated for ident alone.
  if (method->configure_build_options(build.c_str(), map) < 0 && preset != "ident")
    throw std::runtime_error("build options refused for " + preset);
  if (method->configure_recall_options(recall.c_str()) < 0)
    throw std::runtime_error("recall options refused for " + preset);
  // From here the caller owns the method.
  return method.release();
}

// What the face's getters read of `base`, its records and the recalls of `queries`.
nlohmann::json view(DastBase* base, const nlohmann::json& request) {
  nlohmann::json out = {{"num_records", base->get_num_records()},
                        {"num_fields", base->get_num_fields()},
                        {"num_detectors", base->get_num_detectors()},
                        {"sort", base->get_sort_level()},
                        {"presort", base->get_presort()},
                        {"encoding", base->get_encoding()},
                        {"to_block_id", base->get_to_block_id()}};
  nlohmann::json fields = nlohmann::json::array();
  for (int f = 0; f < base->get_num_fields(); ++f) {
    nlohmann::json field = {{"name", text_or_null(base->get_field_name(f))},
                            {"type", base->get_field_type(f)},
                            {"unique", base->get_field_num_unique(f)},
                            {"latelink", base->get_latelink_field(f)}};
    // The bytes of the field's method as a save writes them, magic first: their count (0
    // without a method) and their digest, which shows every option the method was given.
    long long size = 0;
    // Stays empty when the field has no method or when a save fails.
    std::string digest;
    // Saves the method twice: the first pass only measures, the second writes into a buffer of
    // exactly that length. The magic goes first in both, or the measured size would not match the
    // bytes written.
    if (const DastBaseMethod* m = base->get_method(f)) {
      AceFile counting;
      if (counting.scan(nullptr) >= 0) {
        counting.put_int(m->magic());
        if (m->save(&counting) >= 0) size = counting.get_position();
      }
      // At least one byte, since data() of an empty vector may be null.
      std::vector<unsigned char> bytes(static_cast<size_t>(size > 0 ? size : 1));
      AceFile writing;
      writing.init_write(bytes.data(), size);
      writing.put_int(m->magic());
      // A failed measuring pass leaves size at 0 and so no digest. If only this second save fails,
      // the size is reported with an empty digest.
      if (size > 0 && m->save(&writing) >= 0) {
        MD5_CTX ctx;
        MD5_Init(&ctx);
        MD5_Update(&ctx, bytes.data(), static_cast<unsigned long>(size));
        unsigned char sum[16];
        MD5_Final(sum, &ctx);
        char hex[33];
        // Each round writes two digits and a terminator that the next round overwrites; the last
        // terminator lands at index 32, which is why hex has 33 places. A byte of 10 gives "0A".
        for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", sum[i]);
        digest = hex;
      }
    }
    field["index_size"] = size;
    field["method_digest"] = digest;
    nlohmann::json order = nlohmann::json::array();
    // One comparison result per requested pair, in request order and under this field's collation;
    // without "pairs" the list is empty.
    for (const auto& pair : request.value("pairs", nlohmann::json::array()))
      order.push_back(base->compare_collation(f, pair[0].get<std::string>().c_str(),
                                              pair[1].get<std::string>().c_str()));
    field["collation"] = order;
    fields.push_back(field);
  }
  out["fields"] = fields;
  nlohmann::json records = nlohmann::json::array();
  const int n = base->get_num_fields();
  // Sized to at least one so that both data() pointers are usable for a base without fields.
  std::vector<int> lengths(n > 0 ? n : 1);
  std::vector<const char*> strings(n > 0 ? n : 1);
  // One arena serves all the get_line calls; the texts are copied into JSON before it goes away.
  AceAttach arena;
  // Starts at 1 and stops below the count: with get_num_records() at 4 the list holds records 1, 2
  // and 3, so entry i describes record i + 1.
  for (uint32_t r = 1; r < base->get_num_records(); ++r) {
    nlohmann::json line = nlohmann::json::array();
    if (base->get_line(r, lengths.data(), strings.data(), &arena) < 0) {
      // A record that cannot be read leaves a null in its place, so the entries after it keep
      // their positions.
      records.push_back(nullptr);
      continue;
    }
    // A null string and an empty one look the same here, unlike in the field names.
    for (int f = 0; f < n; ++f) line.push_back(strings[f] ? strings[f] : "");
    records.push_back(line);
  }
  out["records"] = records;
  nlohmann::json recalls = nlohmann::json::array();
  // Each query is [field, text, call]; the call number is cast to the enum without a range check.
  // Its hits come out as [record, quality] pairs in the order field_recall gives them.
  for (const auto& q : request.value("queries", nlohmann::json::array())) {
    const auto hits = built_base::field_recall(base, q[0].get<int>(), q[1].get<std::string>(),
                                               static_cast<DastOptions::Call>(q[2].get<int>()));
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [record, quality] : hits) list.push_back({record, quality});
    recalls.push_back(list);
  }
  out["recalls"] = recalls;
  return out;
}

// Lets unique_ptr give up a base through destroy() instead of delete, as the base is reference
// counted.
struct Release {
  void operator()(DastBase* base) const { base->destroy(); }
};
using Base = std::unique_ptr<DastBase, Release>;

// A saved base read back with the access files of its scannable fields.
Base load_saved(const nlohmann::json& loaded) {
  // Owned before the load is tried, so a failed load still destroys it.
  Base base(new DastBase());
  const int mode = loaded.value("mode", 0);
  if (base->load(loaded.at("base").get<std::string>().c_str(), mode, nullptr) < 0)
    throw std::runtime_error("the saved base does not load");
  // Copied into a local because items() only refers to its object: a temporary would be gone
  // before the loop body ran. Without "access" the loop does nothing.
  const nlohmann::json access = loaded.value("access", nlohmann::json::object());
  for (const auto& [name, path] : access.items())
    if (base->load_field_access(name.c_str(), path.get<std::string>().c_str(), mode, nullptr) < 0)
      throw std::runtime_error("the access file of " + name + " does not load");
  return base;
}

// Takes the plan through its steps in order: construct with all field names, assign each type,
// attach each method, make the records from the TSV, then make the access structures. View runs
// only when all of them succeed.
nlohmann::json plan_answer(const nlohmann::json& request) {
  std::vector<std::string> keep;
  for (const auto& field : request.at("fields"))
    keep.push_back(field.at("name").get<std::string>());
  // The pointers are taken only after keep is complete, since a growing vector moves its strings
  // and would leave earlier pointers dangling.
  std::vector<const char*> names;
  for (const auto& name : keep) names.push_back(name.c_str());
  const std::string dir = request.at("dir").get<std::string>();
  // A dir of "d" gives "d/base"; make below gets the same stem as the constructor.
  const std::string stem = dir + "/base";
  Base base(new DastBase(static_cast<int>(names.size()), names.data(), nullptr, stem.c_str(),
                         dir.c_str(), "utf-8", 0, 0, nullptr, 0, 0));
  for (const auto& field : request.at("fields")) {
    const std::string name = field.at("name").get<std::string>();
    if (base->assign(name.c_str(), field.at("type").get<std::string>().c_str(), 0xFFFFFFFFu,
                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1,
                     nullptr, false) < 0)
      throw std::runtime_error("assign refused for " + name);
    if (DastBaseMethod* m = plan_method(field))
      if (base->configure_field(name.c_str(), m) < 0) {
        // A refused method still belongs to this function; after success it is left to the base.
        delete m;
        throw std::runtime_error("configure_field refused for " + name);
      }
  }
  if (base->make(request.at("tsv").get<std::string>().c_str(), "NONE", nullptr, stem.c_str(),
                 nullptr, nullptr) < 0)
    throw std::runtime_error("make failed");
  if (base->make_all_access(nullptr) < 0) throw std::runtime_error("make_all_access failed");
  nlohmann::json out = {{"built", view(base.get(), request)}, {"loaded", nullptr}};
  // The contains test comes first because operator[] on a const object needs an existing key. The
  // loaded base is a temporary that lives until view has returned, and is then destroyed.
  if (request.contains("loaded") && !request["loaded"].is_null())
    out["loaded"] = view(load_saved(request["loaded"]).get(), request);
  return out;
}

// The option tables of methods and alias generators, as the resource calls read them.
nlohmann::json options_answer(const nlohmann::json& request) {
  // A missing parser gives null, while a parser without lines, or one that answers a negative
  // count, gives an empty list. The lines are copied before the arena ends.
  auto help = [](AceOptionsParser* parser) -> nlohmann::json {
    if (!parser) return nullptr;
    AceAttach arena;
    char** lines = nullptr;
    const int n = parser->get_help_strings(&lines, &arena);
    nlohmann::json out = nlohmann::json::array();
    for (int i = 0; i < n; ++i) out.push_back(lines[i] ? lines[i] : "");
    return out;
  };
  nlohmann::json methods = nlohmann::json::object();
  for (const auto& m : request.at("methods")) {
    const std::string name = m.get<std::string>();
    // Missing defaults of a method become "" below, whereas those of a generator stay null through
    // text_or_null.
    const char* recall = get_recall_options_defaults(name.c_str());
    const char* build = get_build_options_defaults(name.c_str());
    methods[name] = {{"recall_defaults", recall ? recall : ""},
                     {"build_defaults", build ? build : ""},
                     {"recall_help", help(dast_recall_options_parser(name.c_str(), nullptr))},
                     {"build_help", help(dast_build_options_parser(name.c_str(), nullptr))}};
  }
  nlohmann::json generators = nlohmann::json::object();
  for (const auto& g : request.at("generators")) {
    const std::string name = g.get<std::string>();
    generators[name] = text_or_null(DastAliasGenerator::get_defaults(name.c_str(), nullptr));
  }
  AceAttach arena;
  const char** names = nullptr;
  const int n = DastOptions::get_available_modes(&names, &arena);
  nlohmann::json modes = nlohmann::json::array();
  for (int i = 0; i < n; ++i) modes.push_back(names[i]);
  return {{"methods", methods}, {"generators", generators}, {"modes", modes}};
}

// The detection-setting calls in order, each answer as the kernel gives it, then every row.
nlohmann::json detect_answer(const nlohmann::json& request) {
  nlohmann::json answers = nlohmann::json::array();
  // Each call is [setter, n, arguments...]. An unknown setter throws, and the answers gathered so
  // far are lost with it, though the earlier calls have already taken effect.
  for (const auto& call : request.at("calls")) {
    const std::string name = call[0].get<std::string>();
    const int n = call[1].get<int>();
    int rc = 0;
    // The last argument may be null in the request and is then passed on as a null pointer.
    if (name == "set_edit_detect_algorithm")
      rc = set_edit_detect_algorithm(
          n, call[2].get<std::string>().c_str(),
          call[3].is_null() ? nullptr : call[3].get<std::string>().c_str());
    else if (name == "set_edit_detect_algorithm_enum")
      rc = set_edit_detect_algorithm_enum(n, call[2].get<int>(), call[3].get<int>());
    else if (name == "set_edit_detect_min")
      rc = set_edit_detect_min(n, call[2].get<int>());
    else if (name == "set_edit_detect_dist")
      rc = set_edit_detect_dist(n, call[2].get<int>());
    else if (name == "set_edit_detect_cands")
      rc = set_edit_detect_cands(n, call[2].get<int>());
    else if (name == "set_edit_detect_option_phonetics")
      rc = set_edit_detect_option_phonetics(n, call[2].get<int>());
    else if (name == "set_edit_detect_option_transpose")
      rc = set_edit_detect_option_transpose(n, call[2].get<int>());
    else
      throw std::runtime_error("unknown detect call " + name);
    // A negative code is recorded, not thrown: a refusal is an answer to compare too.
    answers.push_back(rc);
  }
  return {{"answers", answers}};
}

// A base of the fields "a" and "b" with one detector "det" of `type` over "a", saved to `path`
// without records: a base for the face to load and hand detectors to.
nlohmann::json detector_base_answer(const nlohmann::json& request) {
  const char* names[] = {"a", "b"};
  const std::string dir = request.at("dir").get<std::string>();
  Base base(new DastBase(2, names, nullptr, (dir + "/base").c_str(), dir.c_str(), "utf-8", 0, 0,
                         nullptr, 0, 0));
  for (const char* name : names)
    if (base->assign(name, "ADVANCED|CHANGING|FULL|ORIGINAL", 0xFFFFFFFFu, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1, nullptr, false) < 0)
      throw std::runtime_error("assign refused");
  const char* fields[] = {"a"};
  // The count of 1 must match the length of fields.
  if (base->assign_detector("det", request.at("type").get<int>(), nullptr, 1, fields, 0, nullptr,
                            nullptr, false, nullptr) < 0)
    throw std::runtime_error("assign_detector refused");
  const std::string path = request.at("path").get<std::string>();
  // The dump's return code is handed back as it is, so a failed save shows in the answer and does
  // not throw.
  return {{"dumped", base->dump(path.c_str(), nullptr)}};
}

}  // namespace

nlohmann::json base_answer(const nlohmann::json& request) {
  // Warnings go nowhere: standard output carries the answers.
  QuietReporter quiet;
  // A request without "case" counts as the empty name and gets the error object at the end.
  // Exceptions from the cases pass through to the caller.
  const std::string kind = request.value("case", "");
  if (kind == "base_plan") return plan_answer(request);
  // The request serves twice: load_saved reads its base, access and mode, and view its queries.
  if (kind == "base_file") return {{"loaded", view(load_saved(request).get(), request)}};
  if (kind == "base_options") return options_answer(request);
  if (kind == "base_detect") return detect_answer(request);
  if (kind == "base_detector_file") return detector_base_answer(request);
  return {{"error", "unknown case " + kind}};
}

DastBase* oracle_load_base(const nlohmann::json& loaded) {
  // Does not return null: load_saved throws when the base or an access file fails to load.
  return load_saved(loaded).release();
}
