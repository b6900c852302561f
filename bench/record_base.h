#pragma once
// A mapped base over the seeded record file (bench/record_file.h): five fields with the EDIT
// method (capitals folded), built, saved with its access files into a directory and loaded
// back mapped, as the record-layer benchmarks search it; or the same over a file of the caller.

#include <memory>
#include <string>

#include "bench/record_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/text/dime_edit_method.h"
#include "kernel/tera/text/tera_map.h"

namespace record_base {

inline const char* const kTypes[record_file::kFields] = {
    "advanced|changing|full|original", "advanced|changing|full|original",
    "advanced|changing|full|original", "advanced|changing|full|original",
    "basic|changing|full|numeric"};

struct BaseRelease {
  void operator()(DastBase* b) const { b->destroy(); }
};
using BasePtr = std::unique_ptr<DastBase, BaseRelease>;

// The base of the `n` fields `names` of `types` over the tab-separated `data`, each with the
// EDIT method over `map`: built in `dir`, saved with its access files and loaded back mapped;
// null when a step fails.
inline BasePtr build_file(const std::string& dir, const std::string& data, int n,
                          const char* const* names, const char* const* types, const TeraMap* map) {
  DimeEditMethod_init();
  const std::string stem = dir + "/base";
  AceReporter* rep = AceReporter::null();
  BasePtr built(new DastBase(n, names, nullptr, stem.c_str(), dir.c_str(), "utf-8", 0, 0, "v1", 0,
                             0));
  for (int f = 0; f < n; ++f) {
    if (built->assign(names[f], types[f], 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, -1, rep, false) < 0)
      return nullptr;
    std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("EDIT"));
    if (!m || m->configure_build_options("", map) < 0 || built->configure_field(names[f], m.get()) < 0)
      return nullptr;
    m.release();
  }
  const char* files[] = {data.c_str()};
  if (built->make_sorted(files, 1, stem.c_str(), nullptr, rep) < 0 ||
      built->make_all_access(rep) < 0)
    return nullptr;
  const std::string base_file = dir + "/base.bin";
  auto access = [&](int f) { return dir + "/" + names[f] + ".acc"; };
  if (built->dump(base_file.c_str(), nullptr) < 0) return nullptr;
  for (int f = 0; f < n; ++f)
    if ((built->get_field_type(f) & SCANNABLE) && built->dump_access(f, access(f).c_str(), rep) < 0)
      return nullptr;
  built.reset();
  BasePtr loaded(new DastBase());
  if (loaded->load(base_file.c_str(), AceWrap::kMap, rep) < 0) return nullptr;
  for (int f = 0; f < n; ++f)
    if ((loaded->get_field_type(f) & SCANNABLE) &&
        loaded->load_field_access(names[f], access(f).c_str(), AceWrap::kMap, rep) < 0)
      return nullptr;
  return loaded;
}

// The base of `records` records of the seeded record file in `dir`; null when a step fails.
inline BasePtr build(const std::string& dir, size_t records) {
  const std::string data = dir + "/data.txt";
  if (!record_file::write(data, records)) return nullptr;
  TeraMap map(TeraMap::get_nospace_map());
  for (int c = 'A'; c <= 'Z'; ++c) map.token_map[c] = static_cast<uint32_t>(c - 'A' + 'a');
  return build_file(dir, data, record_file::kFields, record_file::kNames, kTypes, &map);
}

}  // namespace record_base
