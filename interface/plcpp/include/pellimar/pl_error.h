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
// Besides it only `std::bad_alloc` and the other standard exceptions leave a call. The calls
// that can throw say "Throws pellimar::Error" in their comment; the others never throw it.

#include <pellimar/pl_export.h>

#include <stdexcept>
#include <string>

namespace pellimar {

class PELLIMAR_API Error : public std::runtime_error {
 public:
  // `what()` is "condition: detail", or the one of them that is not empty.
  Error(const std::string& condition, const std::string& detail);
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
  ~Error() override;

  // The library's condition: what failed, as a fixed text ("File not found", "Cannot resort"),
  // the part a host may compare; never null.
  const char* condition() const noexcept { return condition_.c_str(); }
  // The detail the library added (a file name, the failing value); "" when none.
  const char* detail() const noexcept { return detail_.c_str(); }

 private:
  std::string condition_;
  std::string detail_;
};

}  // namespace pellimar
