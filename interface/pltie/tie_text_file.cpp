/*
 * Reserves an empty file under a unique name and closes it at once, so the writer reopens it by
 * path(). commit() renames it over the target; without that, the destructor removes it. An empty
 * temp_ marks failure: path() gives null and commit() refuses.
 */
#include "interface/pltie/tie_text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "kernel/ace/ace_error.h"

namespace {

std::atomic<unsigned> next_temp{0};

// The same existing file, whatever its names.
bool same_file(const char* a, const char* b) {
  struct stat sa, sb;
  // An output that does not exist yet fails here and so matches no input.
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

TieOutputFile::TieOutputFile(const char* target) : target_(target ? target : "") {
  if (target_.empty()) return;
  // A name nobody else holds: exclusive creation, tried again while another file has it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For target "out.txt", process 42 and counter 0 this gives "out.txt.42.0.part", in the
    // target's own folder so that rename() need not cross file systems.
    std::string name = target_ + "." + std::to_string(getpid()) + "." +
                       std::to_string(next_temp.fetch_add(1)) + ".part";
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      temp_ = std::move(name);
      return;
    }
    if (errno != EEXIST) break;
  }
  ACE_ERROR(target_.c_str(), errno, -1);
}

TieOutputFile::~TieOutputFile() {
  if (!committed_ && !temp_.empty()) std::remove(temp_.c_str());
}

int TieOutputFile::commit() {
  if (temp_.empty()) return ACE_ERROR("path()", -1, -1);
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    // Saved first, since remove() may overwrite errno.
    const int code = errno;
    std::remove(temp_.c_str());
    // Keeps the destructor from removing that name again.
    temp_.clear();
    return ACE_ERROR(target_.c_str(), code, -1);
  }
  committed_ = true;
  return 0;
}

const char* tie_output_refusal(const char* output, std::initializer_list<const char*> inputs) {
  if (!output || !*output) return "Empty file name";
  struct stat s;
  if (stat(output, &s) == 0 && S_ISDIR(s.st_mode)) return "Is a folder:";
  for (const char* input : inputs)
    if (input && *input && same_file(output, input)) return "Names an input file:";
  return nullptr;
}

const char* tie_input_refusal(const char* input) {
  return !input || !*input ? "Empty file name" : nullptr;
}
