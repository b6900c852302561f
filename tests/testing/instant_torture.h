#pragma once
// A torture run of an instant word index in shared memory: one writer process appends records
// (word, id) without pauses, acknowledging each in a shared page after its append and
// publication returned; reader processes check the published records while it writes; the
// writer is killed with SIGKILL at seeded random moments and a new writer takes over from the
// last acknowledged record; after every kill the parent checks every word in full.
//
// The checks, at every record a reader activates: every word acknowledged before it is found by
// exact lookup with exactly its ids (each once) and its own text; no word is found whose first
// record lies beyond the acknowledged point plus the one record in flight; every candidate of
// an approximate lookup carries the text of a word and only ids that word was given, each once.
//
//   torture::Run run = torture::run(dir.file("shared"), options, [] { return make_subject(); });
//   EXPECT_EQ(run.fault, "");

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TeraResult;

namespace torture {

// What a lookup found: one candidate's text and ids in the order the index gave them.
struct Found {
  std::string text;
  std::vector<uint32_t> ids;
};

// Every candidate of a result: its shown text and ids.
std::vector<Found> found_of(const TeraResult& result);

// One process's handle on the index under test.
class Subject {
 public:
  virtual ~Subject() = default;
  // Opens the shared memory of `base` and the index in it, creating both when `create` is set
  // (then committed). False when anything refuses.
  virtual bool open(const std::string& base, bool create) = 0;
  // Writer side, under the memory's writer lock: takes it for the process's life.
  virtual bool lock_writer() = 0;
  virtual bool append(uint32_t id, const std::string& word) = 0;
  virtual bool publish() = 0;
  // Reader side: activates the published record until release.
  virtual bool activate() = 0;
  virtual void release() = 0;
  // Lookups under the active record, with ids resolved; false when the lookup failed.
  virtual bool exact(const std::string& word, std::vector<Found>* out) = 0;
  virtual bool approximate(const std::string& word, std::vector<Found>* out) = 0;
};

using Factory = std::function<std::unique_ptr<Subject>()>;

struct Options {
  uint32_t seed = 1;
  int kills = 12;
  int readers = 2;
  // Distinct words; records draw from them, so many words get several ids.
  uint32_t vocabulary = 3000;
  // A writer runs this long (a seeded draw) before it is killed, in microseconds.
  uint32_t min_run_us = 2000;
  uint32_t max_run_us = 25000;
  // Approximate lookups per full check.
  uint32_t approximate_checks = 12;
  // A new writer first sends the `resubmit` records on either side of the last acknowledged
  // one, the newest first, as a writer that re-sends after a crash without knowing what was
  // stored; readers then allow that many records in flight.
  uint32_t resubmit = 0;
};

struct Run {
  std::string fault;           // the first broken promise; empty when none
  uint32_t acknowledged = 0;   // records acknowledged at the end
  uint64_t appends = 0;        // append calls of all writers, repeats included
  int kills = 0;               // writers killed mid-run
  uint64_t reader_checks = 0;  // records activated and checked by the readers
};

Run run(const std::string& base, const Options& options, const Factory& make);

// Runs the torture with `seed` (and `resubmit`) and expects every promise kept over at least
// ten kills; the kills and appends go into the test's record.
void expect_survives(const std::string& base, uint32_t seed, const Factory& make,
                     uint32_t resubmit = 0);

}  // namespace torture
