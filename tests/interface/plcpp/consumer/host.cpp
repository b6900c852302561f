// A host program written against the installed headers alone: it loads the data set in the
// directory it is given and searches the first record with one letter dropped from its last
// name; then it asks for a Java script engine in a prefix without the engine's library, which
// the library refuses by exception: the host catches it as the public type and reads it. Calls
// refused by their answer (a description that is not there, an unknown session field) leave
// their reason, which the host reads until its next call. The host defines functions of its
// own under names the kernel uses: the library's calls must still reach the library's.
#include <pellimar/pl_ace.h>
#include <pellimar/pl_datamanager.h>
#include <pellimar/pl_error.h>
#include <pellimar/pl_ldb.h>
#include <pellimar/pl_manager.h>
#include <pellimar/pl_script.h>
#include <pellimar/pl_session.h>
#include <pellimar/pl_session_result.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {
int quiet(const char*) {
  return 0;
}
const char* shown(const char* s) {
  return s ? s : "";
}
}  // namespace

// The host's own functions, named as the kernel's thread failure is read: a library that let
// them interpose its own calls would report the host's text.
const char* ace_failure_message() {
  return "the host's own message";
}
int ace_failure_code() {
  return 4242;
}

int main(int argc, char** argv) {
  if (argc < 2 || pl_init() != 0) return 1;
  if (ace_failure_code() != 4242) return 10;
  const std::string dir = argv[1];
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
  std::string last = shown(row[1]);
  if (last.size() > 1) last.erase(1, 1);
  const char* queries[] = {shown(row[0]), last.c_str(), shown(row[2])};
  const char* modes[] = {"APPROX", "APPROX", "APPROX"};
  // Results and handles move: kept in a container.
  std::vector<PellimarSessionResult> kept;
  kept.emplace_back();
  session.search(&kept.back(), 3, queries, modes, 0);
  PellimarSession moved(std::move(session));
  kept.emplace_back(std::move(kept.front()));
  PellimarSuggestion best(&kept.back());
  std::printf("host: '%s' gives %s %s (%d)\n", last.c_str(), shown(best[0]), shown(best[1]),
              best.get_quality());
  if (best.get_idx() == row.get_idx()) std::printf("host: found record %d first\n", row.get_idx());

  // Java scripts, but the Java engine's library is not there.
  PellimarScripting scripting;
  const char* scripts[] = {"Scored.class"};
  const std::string program = dir + "/bin/k/libpellimar.so";
  try {
    scripting.init_engine(scripts, 1, program.c_str(), argv[1], nullptr, 0, 16, nullptr, nullptr,
                          nullptr);
    std::printf("host: a Java engine started without its library\n");
    return 6;
  } catch (const pellimar::Error& e) {
    std::printf("host: caught '%s' (%s)\n", e.what(), e.condition());
    std::printf("host: the exception's failure '%s' (%d)\n", e.failure().message.c_str(),
                e.failure().code);
  }

  // Refused by their answer: the reason is the thread's, until the next call.
  PellimarLdbFile missing;
  if (missing.read_from_file("none.ldb", argv[1], argv[1]) != -1) return 7;
  pellimar::Failure f = pellimar::last_failure();
  std::printf("host: refused '%s' (%d)\n", f.message.c_str(), f.code);
  if (moved.select("NOSUCH") != -1) return 8;
  f = pellimar::last_failure();
  std::printf("host: refused '%s' (%d)\n", f.message.c_str(), f.code);
  if (moved.select("LAST") != 0) return 9;
  std::printf(
      "host: after a call that succeeded: %s\n",
      pellimar::last_failure().failed() ? pellimar::last_failure().message.c_str() : "no failure");
  reporter.clear_default();
  return 0;
}
