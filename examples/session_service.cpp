// A small search service: a load description names a base, its late access files, a session
// template and an instant-update extension; clients get sessions by template name; new records
// arrive as text lines and a session made afterwards finds them; then a second version of the
// data set is loaded and the records that arrived meanwhile are carried over into it.
//
//   session_service

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/record_base.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dare/data/dare_data_manager.h"
#include "kernel/dare/data/dare_load_description.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dare/session/dare_session_manager.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"

namespace {

const char* const kNames[] = {"ID", "NAME", "CITY"};
const char* const kTypes[] = {"advanced|changing|full|original", "advanced|changing|full|original",
                              "advanced|changing|full|original"};
const char* kTemplate =
    "FIELDS\t{\n\tNAME\t{\n\t\tBUILD_FIELD\tNAME\n\t}\n\tCITY\t{\n\t\tBUILD_FIELD\tCITY\n\t}\n}\n"
    "COMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t((NAME|CITY))\n\t\t}\n\t}\n}"
    "\n";

bool write(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// Builds version `v` of the data set into run/<v>.pld with its access files named as late
// access files of the description ("<v>.<FIELD>.tera.bin").
bool build_version(const std::string& run, const std::string& v, const std::string& rows) {
  const std::string dir = run + "/" + v + ".build";
  std::filesystem::create_directories(dir);
  if (!write(dir + "/data.txt", rows)) return false;
  TeraMap map(TeraMap::get_nospace_map());
  auto base = record_base::build_file(dir, dir + "/data.txt", 3, kNames, kTypes, &map);
  if (!base) return false;
  std::filesystem::copy_file(dir + "/base.bin", run + "/" + v + ".pld",
                             std::filesystem::copy_options::overwrite_existing);
  for (const char* f : kNames)
    std::filesystem::copy_file(dir + "/" + f + ".acc", run + "/" + v + "." + f + ".tera.bin",
                               std::filesystem::copy_options::overwrite_existing);
  return write(run + "/" + v + ".ldb", "main_pld\t" + v + ".pld\nmain_plfs\t" + v +
                                           ".ID.tera.bin\t" + v + ".NAME.tera.bin\t" + v +
                                           ".CITY.tera.bin\nmain_pls\t" + v +
                                           "#0.pls\nses\taddr.ses\n");
}

// Loads the description `v` with instant update; the id field, and the block id up to which the
// version's build took the data, are set before the extension opens (a lock brings the base in
// first).
int load(DareDataManager* data, DastSessionManager* sessions, const std::string& run,
         const std::string& v, long long to_block, DareLdbFile* ldb) {
  if (ldb->read_from_file((v + ".ldb").c_str(), nullptr, run.c_str()) < 0) return -1;
  if (data->lock(ldb, AceWrap::kMap, run.c_str()) < 0) return -1;
  const int id_field[] = {0};
  DastBase* base = data->find_base(run + "/" + ldb->get_main_pld());
  if (!base || base->set_index_fields(id_field, 1, nullptr, 0) < 0) {
    (void)data->unlock(ldb, run.c_str());  // the lock was taken: it goes either way
    return -1;
  }
  base->set_to_block_id(to_block);
  const int rc = data->load(ldb, AceWrap::kMap, run.c_str(), true, sessions, nullptr);
  if (data->unlock(ldb, run.c_str()) < 0) return -1;
  return rc;
}

// The records a new session of the template finds for the exact name.
int found(DastSessionManager* sessions, const char* name) {
  const int id = sessions->create_session("addr", false, nullptr);
  DastSession* s = sessions->get_session(id, nullptr);
  if (!s) return -1;
  s->activate_instant_snapshot();
  auto* base = dynamic_cast<DastBase*>(s->get_base());
  std::vector<uint32_t> records;
  const int n =
      base ? base->get_base_field(1)->get_records_by_string_ext(name, &records, nullptr) : -1;
  (void)sessions->destroy_session(id);  // the id was just made
  return n;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/session_service-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string run = tmpl;
  std::string rows;
  const char* names[] = {"anna", "bert", "carla", "dora", "emil"};
  const char* cities[] = {"berlin", "hamburg", "koeln"};
  for (int k = 0; k < 30; ++k)
    rows += "id" + std::to_string(k) + "\t" + names[k % 5] + "\t" + cities[k % 3] + "\n";
  if (!write(run + "/addr.ses", kTemplate) || !build_version(run, "v1", rows) ||
      !build_version(run, "v2", rows)) {
    std::fprintf(stderr, "cannot build the data set in %s\n", run.c_str());
    return 1;
  }
  DareDataManager data(AceReporter::null());
  DastSessionManager sessions(30, AceReporter::null());
  DareLdbFile v1;
  if (load(&data, &sessions, run, "v1", 0, &v1) < 0) return 1;
  std::printf("loaded v1: %d templates, %lld records\n", sessions.get_num_templates(),
              static_cast<long long>(data.get_num_records()));
  const int a = sessions.create_session("addr", false, nullptr);
  const int b = sessions.create_session(".MAIN", false, nullptr);
  std::printf("sessions %d (addr) and %d (addr.main)\n", a, b);
  std::printf("'zelda' before the lines: %d\n", found(&sessions, "zelda"));

  int applied = 0, warnings = 0;
  const char* wtext = nullptr;
  const char* etext = nullptr;
  AceAttach arena;
  const int rc = data.diff("5\tid100\tzelda\tberlin\n6\tid101\tyvonne\tkoeln\textra\n", nullptr,
                           nullptr, &applied, &warnings, &wtext, &etext, &arena);
  std::printf("diff: %d, applied %d, warnings %d\n%s", rc, applied, warnings, wtext ? wtext : "");
  std::printf("'zelda' after the lines: %d\n", found(&sessions, "zelda"));

  DareLdbFile v2;
  if (load(&data, &sessions, run, "v2", 4, &v2) < 0) return 1;
  std::printf("loaded v2: 'zelda' before the transfer: %d\n", found(&sessions, "zelda"));
  if (data.transfer(&v2, "v1.ldb", run.c_str(), nullptr, AceWrap::kMap) < 0) return 1;
  std::printf("after the transfer: %d\n", found(&sessions, "zelda"));
  if (sessions.destroy_session(a) < 0 || sessions.destroy_session(b) < 0) return 1;
  std::error_code ec;
  std::filesystem::remove_all(run, ec);
  return 0;
}
