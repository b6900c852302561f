#pragma once
// What the public classes throw when the library fails in a way a return value cannot carry: an
// unreadable or malformed file, a script that fails, a configuration the kernel refuses. Every
// call of the public classes translates the library's own failures into this one type at the
// boundary, so a host catches `pellimar::Error` (or `std::runtime_error`, or `std::exception`)
// and reads the text with `what()`:
//
//   try {
//     data.load(&ldb, 0, dir, 0, &manager, nullptr);
//   } catch (const pellimar::Error& e) {
//     std::fprintf(stderr, "%s (%s)\n", e.what(), e.condition());
//   }
//
// No other type leaves a call: memory that runs out (a count too large) and a standard
// exception from inside come out as `pellimar::Error` too. The calls that can throw say "Throws
// pellimar::Error" in their comment; the others throw it only when memory runs out.
//
// A call that answers a failure by its return value leaves the reason on the calling thread,
// as errno is left: `pellimar::last_failure()` reads it.
//
//   if (ldb.read_from_file("people.ldb", dir, dir) < 0)
//     std::fprintf(stderr, "%s\n", pellimar::last_failure().message.c_str());

#include <pellimar/pl_export.h>

#include <stdexcept>
#include <string>

namespace pellimar {

// Why a public call failed: the cause the library kept on the calling thread, the first reason
// said since the call began (the steps that gave up after it add nothing to it).
struct Failure {
  // The library's code for it: the refused call's answer (-1; -2 for a file that does not open)
  // or the code of the step that failed; 0 when none.
  int code = 0;
  // The reason, in a host's terms where the library gave one ("Cannot open ldb file 'x.ldb'.
  // File does not exist", "Unrecognized session field: CITY", an exception's text), else the
  // library's line naming the source place and the step that failed; "" when the call did not
  // fail. At most 511 bytes.
  std::string message;
  // True when `message` is a reason given for a host, false for a source place (for a log).
  bool reason = false;

  bool failed() const noexcept { return !message.empty(); }
};

// The calling thread's failure of its last public call: empty when that call did not fail.
// Every call of PellimarSession, PellimarManager, PellimarDataManager, PellimarLdbFile,
// PellimarScripting, the holders of pl_ace.h and the pl_ entry points clears it first (a call
// the library makes within another, such as a script calling back, leaves the outer call's
// cause alone); destructors, moves and the readers of results (pl_session_result.h, which read
// what a command stored and fail by no reason) leave it as it is, and so does this call.
PELLIMAR_API Failure last_failure();

class PELLIMAR_API Error : public std::runtime_error {
 public:
  // `what()` is "condition: detail", or the one of them that is not empty.
  Error(const std::string& condition, const std::string& detail, Failure failure = {});
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
  ~Error() override;

  // The library's condition: what failed, as a fixed text ("File not found", "Cannot resort"),
  // the part a host may compare; never null.
  const char* condition() const noexcept { return condition_.c_str(); }
  // The detail the library added (a file name, the failing value); "" when none.
  const char* detail() const noexcept { return detail_.c_str(); }
  // What `last_failure()` gives after the call that threw: the cause the library kept for the
  // call, else this exception's text (code -1); empty for one a host made without it.
  const Failure& failure() const noexcept { return failure_; }

 private:
  std::string condition_;
  std::string detail_;
  Failure failure_;
};

}  // namespace pellimar
