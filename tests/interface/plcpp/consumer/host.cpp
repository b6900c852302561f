// A host program written against the installed headers alone: it loads the data set in the
// directory it is given and searches the first record with one letter dropped from its last
// name.
#include <pellimar/pl_ace.h>
#include <pellimar/pl_datamanager.h>
#include <pellimar/pl_ldb.h>
#include <pellimar/pl_manager.h>
#include <pellimar/pl_session.h>
#include <pellimar/pl_session_result.h>

#include <cstdio>
#include <string>

namespace {
int quiet(const char*) {
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || pl_init() != 0) return 1;
  PellimarReporter reporter(quiet);
  reporter.set_as_default();
  PellimarManager manager;
  PellimarLdbFile ldb;
  PellimarDataManager data(&reporter);
  if (ldb.read_from_file("people.ldb", argv[1], argv[1]) <= 0) return 2;
  if (data.load(&ldb, 0, argv[1], 0, &manager, nullptr) != 0) return 3;
  PellimarSession session;
  if (manager.get_session(manager.create_session("default", 0), &session) != 0) return 4;

  PellimarSessionResult rows;
  session.get_row(&rows, "1", nullptr, 0, -1, 0);
  PellimarSuggestion row(&rows);
  if (row.get_quality() < 0) return 5;
  std::string last = row[1];
  last.erase(1, 1);
  const char* queries[] = {row[0], last.c_str(), row[2]};
  const char* modes[] = {"APPROX", "APPROX", "APPROX"};
  PellimarSessionResult r;
  session.search(&r, 3, queries, modes, 0);
  PellimarSuggestion best(&r);
  std::printf("host: '%s' gives %s %s (%d)\n", last.c_str(), best[0], best[1], best.get_quality());
  if (best.get_idx() == row.get_idx()) std::printf("host: found record %d first\n", row.get_idx());
  reporter.clear_default();
  return 0;
}
