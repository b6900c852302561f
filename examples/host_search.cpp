// A host program that sees the library only through its public headers: it routes the library's
// lines to its own callback, loads the data set a load description names, opens a session by
// template name, searches misspelt records, reads statuses, suggestions and alternatives, then
// narrows the context and takes the step back.
//
//   host_search_data <dir>    (writes the data set)
//   host_search <dir>

#include <pellimar/pl_ace.h>
#include <pellimar/pl_datamanager.h>
#include <pellimar/pl_ldb.h>
#include <pellimar/pl_manager.h>
#include <pellimar/pl_session.h>
#include <pellimar/pl_session_result.h>

#include <cstdio>
#include <string>
#include <utility>

namespace {

// A field's text may be missing (a record without strings, a field outside it): printf's %s and
// std::string must never see the null that then comes back.
const char* shown(const char* s) {
  return s ? s : "";
}

int library_line(const char* text) {
  return std::printf("[library] %s", text);
}

void print_statuses(const PellimarSessionResult& r) {
  PellimarStatus st(&r);
  if (!st.get_field_name()) return;
  do {
    std::printf("  field %-6s '%s' mode '%c' status %d best %d\n", st.get_field_name(),
                shown(st.get_string()), st.get_mode(), st.get_status(), st.get_best_qual());
  } while (st.go_next() == 0);
}

void print_suggestions(const PellimarSessionResult& r, int most) {
  PellimarSuggestion sg(&r);
  for (int i = 0; i < most && sg.get_quality() >= 0; ++i, sg.go_next())
    std::printf("  %3d  %s %s, %s\n", sg.get_quality(), shown(sg[0]), shown(sg[1]), shown(sg[2]));
}

// A typist's slip: two neighbouring letters swapped.
std::string misspelt(std::string word) {
  if (word.size() >= 4) std::swap(word[1], word[2]);
  return word;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: host_search <dir>\n");
    return 2;
  }
  const char* dir = argv[1];
  pl_init();
  PellimarReporter reporter(library_line);
  reporter.set_as_default();

  PellimarManager manager;
  PellimarLdbFile ldb;
  if (ldb.read_from_file("people.ldb", dir, dir) <= 0) return 1;
  PellimarDataManager data(&reporter);
  if (data.load(&ldb, 0, dir, 0, &manager, nullptr) != 0) return 1;
  std::printf("%lld records loaded\n", static_cast<long long>(data.get_num_records()));

  const int id = manager.create_session("default", 0);
  PellimarSession session;
  if (id <= 0 || manager.get_session(id, &session) != 0) return 1;
  const int fields = session.get_num_fields();

  // Three records of the data set, read back as rows, then searched misspelt.
  PellimarSessionResult rows;
  session.get_row(&rows, "1|2|3", nullptr, 0, -1, 0);
  PellimarSuggestion row(&rows);
  PellimarSessionResult r;
  for (int n = 0; n < 3 && row.get_quality() >= 0; ++n, row.go_next()) {
    const std::string first = misspelt(shown(row[0])), last = misspelt(shown(row[1]));
    const char* queries[] = {first.c_str(), last.c_str(), shown(row[2])};
    const char* modes[] = {"APPROX", "?", "EXACT"};
    session.search(&r, fields, queries, modes, 0);
    std::printf("search %s %s, %s\n", queries[0], queries[1], queries[2]);
    print_statuses(r);
    print_suggestions(r, 3);
    PellimarSuggestion best(&r);
    const bool found = best.get_idx() == row.get_idx();
    std::printf("  record %d %s\n", row.get_idx(), found ? "found first" : "not first");
  }

  // The alternatives of the last name for the last search.
  session.suggest(&r, 0, "LAST");
  PellimarAlternative alt(&r);
  std::printf("alternatives of LAST:\n");
  for (int i = 0; i < r.get_num_alts(r.get_alt_field()) && i < 5; ++i) {
    r.get_alternative(&alt, i);
    std::printf("  %3d  %s (%d hits)\n", alt.get_quality(), shown(alt.get_rep()),
                alt.get_num_hits());
  }

  // Narrow the context to the city of the best suggestion, search a first name within it,
  // then take the step back.
  PellimarSuggestion best(&r);
  const std::string city = shown(best[2]);
  const std::string initial = std::string(shown(best[0])).substr(0, 1);
  session.update(&r, "CITY", city.c_str(), "EXACT");
  session.select("CITY");
  const char* within[] = {initial.c_str(), "", city.c_str()};
  const char* modes[] = {"COMPLETE", "EMPTY", "EXACT"};
  session.search(&r, fields, within, modes, 0);
  std::printf("first names starting with '%s' in %s: %d suggestions of %d records\n",
              initial.c_str(), city.c_str(), r.get_num_suggs(), r.get_size_context());
  print_suggestions(r, 3);
  session.undo(&r, 1);
  std::printf("after undo: undo %s\n", r.can_undo() ? "still possible" : "exhausted");

  manager.destroy_timedout_sessions(60 * 60 * 1000);
  data.maintenance();
  reporter.clear_default();
  return 0;
}
