#pragma once
// Files that scripts name for the text tools to write. A command writes into a new file beside
// the target and gives it the target's name only when it is whole, so a failed or interrupted
// write never leaves a partial file that looks complete, and an existing target stays as it was.
// Names are judged before anything is opened: an empty name, a folder, or an output that is one
// of the command's input files is refused.
//
//   TieOutputFile out(target);
//   if (!out.path()) return -1;                   // the folder takes no new file
//   long long rc = kernel_write(out.path(), ...);
//   return rc < 0 ? rc : out.commit() < 0 ? -1 : rc;   // removed unless committed

#include <initializer_list>
#include <string>

// Nothing throws but allocation.
class TieOutputFile {
 public:
  // Creates the new file (mode 0666 under the umask) beside `target`.
  explicit TieOutputFile(const char* target);
  // Removes the new file unless it was committed.
  ~TieOutputFile();
  TieOutputFile(const TieOutputFile&) = delete;
  TieOutputFile& operator=(const TieOutputFile&) = delete;

  // The new file's name; null when it could not be created (after an error line).
  const char* path() const { return temp_.empty() ? nullptr : temp_.c_str(); }
  // Gives the new file the target's name; 0, or -1 (after an error line, the new file removed).
  int commit();

 private:
  std::string target_;
  std::string temp_;
  bool committed_ = false;
};

// Why a command must not write `output`: "Empty file name", "Is a folder:" or "Names an input
// file:"  (an existing file of `inputs`, null entries skipped, also under another name); null
// when it may.
const char* tie_output_refusal(const char* output, std::initializer_list<const char*> inputs);
// Why a command must not read `input`: "Empty file name"; null when it may.
const char* tie_input_refusal(const char* input);
