/*
 * Builds a small record base from TSV text in a directory and turns scan results into maps that
 * tests can compare. build makes a temp directory and hands over to build_in, which writes the
 * data file, lets configure create the base and its fields, runs the make and passes on to
 * complete. complete makes the access data, saves it with the base and loads both again mapped.
 * The steps after configuration leave their result in Built::rc, and a negative one ends the
 * chain. The scan helpers walk a graph's nodes, edges, groups and candidates and keep the best
 * quality per key.
 */
#include "testing/built_base.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "kernel/ace/ace_wrap.h"
#include "kernel/dast/build/dast_base_build.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/succeeded.h"
#include "testing/test_edit_method.h"

namespace built_base {

// complete both dumps and loads through this name, so the two sides agree on the path. Field 2 of
// directory d gives d/field2.acc.
std::string Built::access_file(int f) const {
  return dir + "/field" + std::to_string(f) + ".acc";
}

// An empty file and one that can't be opened both give "", so callers can't tell them apart.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Binary mode keeps the line ends as given; an existing file is replaced.
bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

namespace {

// Null means no method, and configure then leaves the field without one. The caller must free the
// object if it doesn't hand it on.
DastBaseMethod* make_method(const std::string& name) {
  if (name.empty()) return nullptr;
  if (name == "EDIT") return new TestEditMethod();
  return MagicConstructor<DastBaseMethod>::create(name.c_str());
}

// Restores the build worker threads setting.
struct Threads {
  // Initialised before the constructor body runs, so it holds the setting from before the change.
  int previous = DastParallelResource::get_build_worker_threads();
  explicit Threads(int n) { DastParallelResource::set_build_worker_threads(n); }
  ~Threads() { DastParallelResource::set_build_worker_threads(previous); }
};

}  // namespace

base_test::BasePtr configure(const std::string& dir, const std::vector<FieldSpec>& fields,
                             AceReporter* rep) {
  // Holds pointers into the strings of `fields`, so those must stay alive and unchanged while the
  // pointers are in use.
  std::vector<const char*> names;
  for (const auto& f : fields) names.push_back(f.name.c_str());
  const std::string stem = dir + "/base";
  base_test::BasePtr base(new DastBase(static_cast<int>(names.size()), names.data(), nullptr,
                                       stem.c_str(), dir.c_str(), "utf-8", 0, 0, "v1", 0, 0));
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldSpec& f = fields[i];
    // A path that stays empty means no file and is passed to assign as null.
    std::string alias_path, anti_path;
    if (!f.global_alias.empty()) {
      alias_path = dir + "/" + f.name + ".aliases.txt";
      write_file(alias_path, f.global_alias);
    }
    if (!f.anti_alias.empty()) {
      anti_path = dir + "/" + f.name + ".anti.txt";
      write_file(anti_path, f.anti_alias);
    }
    // A generate_cmd wins over alias_generator: with both set the kind is "scripting", though the
    // generator's name is still passed. A configure_cmd without a generate_cmd is dropped.
    if (base->assign(f.name.c_str(), f.type.c_str(), f.partial_freq,
                     f.collation.empty() ? nullptr : f.collation.c_str(),
                     alias_path.empty() ? nullptr : alias_path.c_str(),
                     anti_path.empty() ? nullptr : anti_path.c_str(),
                     !f.generate_cmd.empty()     ? "scripting"
                     : f.alias_generator.empty() ? nullptr
                                                 : "native",
                     f.alias_generator.empty() ? nullptr : f.alias_generator.c_str(), nullptr,
                     f.generate_cmd.empty() ? nullptr : f.configure_cmd.c_str(),
                     f.generate_cmd.empty() ? nullptr : f.generate_cmd.c_str(), -1, rep,
                     f.index_empty) < 0)
      return nullptr;
    if (DastBaseMethod* m = make_method(f.method)) {
      // A spec with no options, no map and no configure flag skips this call, so its method keeps
      // the state it was created with.
      if ((!f.build_options.empty() || f.map || f.configure) &&
          m->configure_build_options(f.build_options.c_str(), f.map) < 0) {
        // The base has not been given the method yet, so it is freed here; BasePtr drops the base
        // itself.
        delete m;
        return nullptr;
      }
      EXPECT_SETUP(base->configure_field(f.name.c_str(), m));
    }
  }
  return base;
}

Built build_in(const std::string& dir, const std::string& tsv, const std::vector<FieldSpec>& fields,
               const Options& options) {
  Built b;
  b.dir = dir;
  b.data_file = dir + "/data.txt";
  b.base_file = dir + "/base.bin";
  write_file(b.data_file, tsv);
  b.built = configure(dir, fields, options.reporter);
  // rc still has its initial -1 here, so a failed configuration reads as a failed build.
  if (!b.built) return b;
  // Lives until build_in returns, so the thread count covers complete as well, and the early
  // return below restores it too.
  Threads threads(options.threads);
  DastBase& base = *b.built;
  const std::string stem = dir + "/base";
  const char* files[] = {b.data_file.c_str()};
  // make_sorted takes neither sort_level nor copy_file, so these two options have no effect on a
  // sorted build.
  b.rc = options.sorted ? base.make_sorted(files, 1, stem.c_str(), nullptr, options.reporter)
                        : base.make(b.data_file.c_str(), options.sort_level.c_str(),
                                    options.copy_file.empty() ? nullptr : options.copy_file.c_str(),
                                    stem.c_str(), nullptr, options.reporter);
  if (b.rc < 0) return b;
  b.rc = complete(&b, options);
  return b;
}

// Needs built->built and built->dir to be set. options.threads has no effect here, since build_in
// is what applies it.
int complete(Built* built, const Options& options) {
  Built& b = *built;
  if (b.base_file.empty()) b.base_file = b.dir + "/base.bin";
  DastBase& base = *b.built;
  if ((b.rc = base.make_all_access(options.reporter)) < 0) return b.rc;
  // Without a load, rc stays what make_all_access returned, and `loaded` is not touched.
  if (!options.load) return b.rc;
  if ((b.rc = base.dump(b.base_file.c_str(), nullptr)) < 0) return b.rc;
  // The load loop below applies the same SCANNABLE test, so it asks for the files written here.
  for (int f = 0; f < base.get_num_fields(); ++f)
    if (base.get_field_type(f) & SCANNABLE)
      if ((b.rc = base.dump_access(f, b.access_file(f).c_str(), options.reporter)) < 0) return b.rc;
  // A fresh base replaces whatever `loaded` held, so nothing of the built one's state can leak
  // into it.
  b.loaded.reset(new DastBase());
  if ((b.rc = b.loaded->load(b.base_file.c_str(), AceWrap::kMap, options.reporter)) < 0)
    return b.rc;
  for (int f = 0; f < b.loaded->get_num_fields(); ++f)
    if (b.loaded->get_field_type(f) & SCANNABLE)
      if ((b.rc = b.loaded->load_field_access(b.loaded->get_field_name(f), b.access_file(f).c_str(),
                                              AceWrap::kMap, options.reporter)) < 0)
        return b.rc;
  b.rc = 0;
  return 0;
}

Built build(const std::string& tsv, const std::vector<FieldSpec>& fields, const Options& options) {
  auto dir = std::make_unique<TempDir>();
  Built b = build_in(dir->path().string(), tsv, fields, options);
  // own_dir is the first member of Built and so is destroyed last, after both bases, one of which
  // has files in this directory mapped. Moving the pointer leaves the directory's path as it was.
  b.own_dir = std::move(dir);
  return b;
}

// Needs at least two fields: field 0 supplies the id text and field 1 is scanned.
std::map<std::string, int> hits_by_id(DastBase* base, const std::string& query,
                                      DastOptions::Call call, bool instant) {
  AceAttach arena;
  // Without `instant` the list has no entries, so the check below hides no record.
  DastInfoList hidden =
      instant ? base->make_instant_delset(&arena) : DastInfoList(0, nullptr, false);
  const DastBaseField* field = base->get_base_field(1);
  const DastBaseField* ids = base->get_base_field(0);
  std::unique_ptr<TeraScanGraph> graph(
      field->full_scan_resolve(call, query.c_str(), nullptr, 0, 0, nullptr));
  std::map<std::string, int> out;
  if (!graph) return {{"<no graph>", -1}};
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      for (const TeraCandGroup& g :
           e->result ? e->result->group_list() : TeraListRange<TeraCandGroup>(nullptr))
        for (const TeraCand& c : g) {
          const uint32_t* records = nullptr;
          const int n = c.get(&records);
          for (int k = 0; k < n && records; ++k) {
            if (hidden.has(records[k])) continue;
            const char* id = ids->get_string_by_recordid(records[k], nullptr, nullptr, &arena, 1);
            // A new key starts at 0, and records with the same id text share one entry: qualities
            // 120 and 200 leave 200.
            int& q = out[id ? id : "<null>"];
            q = std::max(q, static_cast<int>(g.qual));
          }
        }
  return out;
}

// Keys are record ids, and no deleted records are filtered out, unlike in hits_by_id. An edge
// without a result counts as an empty list.
std::map<uint32_t, int> best_by_record(const TeraScanGraph* graph) {
  if (!graph) return {{0xFFFFFFFF, -1}};
  std::map<uint32_t, int> out;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      for (const TeraCandGroup& g :
           e->result ? e->result->group_list() : TeraListRange<TeraCandGroup>(nullptr))
        for (const TeraCand& c : g) {
          const uint32_t* records = nullptr;
          const int n = c.get(&records);
          for (int k = 0; k < n && records; ++k)
            out[records[k]] = std::max(out[records[k]], static_cast<int>(g.qual));
        }
  return out;
}

// The graph is freed on return; the map holds plain numbers and doesn't depend on it.
std::map<uint32_t, int> field_recall(const DastBase* base, int field, const std::string& query,
                                     DastOptions::Call call) {
  std::unique_ptr<TeraScanGraph> graph(
      base->get_base_field(field)->full_scan_resolve(call, query.c_str(), nullptr, 0, 0, nullptr));
  return best_by_record(graph.get());
}

}  // namespace built_base
