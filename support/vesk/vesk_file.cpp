/*
 * Implements file and directory operations on top of POSIX calls. Removal is a recursion between
 * two helpers that go from one open directory descriptor to the next, so that each name is
 * resolved in the directory actually opened. Copying writes a uniquely named temporary file and
 * renames it once it is complete. Failures become return codes, and error numbers are saved before
 * logging or cleaning up can overwrite them.
 */
#include "support/vesk/vesk_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_string.h"
#include "support/vesk/vesk_log.h"

namespace {

bool is_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

int remove_at(int dirfd, const char* name);

// Removes the entries of the directory `name` in `dirfd` other than the kept ones. The
// directory is opened without following a link, so a directory swapped for a link after the
// caller looked at it is refused, not entered.
int clear_at(int dirfd, const char* name, const std::set<std::string>* keep) {
  int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  // On success the stream owns the descriptor and closedir() closes it; only when this fails is it
  // closed by hand. The descriptor stays in use for the removals below, so closedir() has to come
  // last.
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return -1;
  }
  // Names first: removing while reading may make the reader skip or repeat entries.
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir)) {
    if (is_dot(entry->d_name)) continue;
    if (keep && keep->count(entry->d_name)) continue;
    names.emplace_back(entry->d_name);
  }
  int rc = 0;
  for (const auto& entry : names) {
    // The first failure ends the loop: what was removed before stays removed, the remaining
    // entries are left in place.
    if (remove_at(fd, entry.c_str()) != 0) {
      rc = -1;
      break;
    }
  }
  closedir(dir);
  return rc;
}

// Removes `name` in `dirfd`: a file or a link itself, a directory with everything in it.
int remove_at(int dirfd, const char* name) {
  struct stat status;
  if (fstatat(dirfd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (S_ISDIR(status.st_mode)) {
    // No keep list is passed down, so it applies to the top level only. With "a" kept, d/a stays
    // with all its content, but d/b/a goes along with d/b. The directory must be empty before
    // unlinkat() can remove it.
    if (clear_at(dirfd, name, nullptr) != 0) return -1;
    return unlinkat(dirfd, name, AT_REMOVEDIR) == 0 ? 0 : -1;
  }
  return unlinkat(dirfd, name, 0) == 0 ? 0 : -1;
}

std::string error_text(int err) {
  char buffer[256];
  // The text is copied into the returned string, because the buffer ends with this function.
  return ace_strerror(err, buffer, sizeof buffer);
}

// Creates a fresh file "<destination>~XXXXXX" for writing; never opens an existing file or
// follows a link planted under the name. The descriptor, or -1 with errno set.
int create_temporary(const std::string& destination, std::string* name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // The counter separates calls of one process that see the same clock value, the process id
    // separates processes. Uniqueness does not rest on this mix: O_EXCL below settles it, and a
    // name already taken leads to another attempt.
    unsigned mix = static_cast<unsigned>(now.tv_nsec) ^ (static_cast<unsigned>(getpid()) << 16) ^
                   (counter.fetch_add(1) * 2654435761u);
    char suffix[16];
    // The mask leaves 24 bits, so there are exactly six hex digits: 0xA1B2 becomes "~00a1b2".
    std::snprintf(suffix, sizeof suffix, "~%06x", mix & 0xFFFFFF);
    *name = destination + suffix;
    int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Only a taken name is worth another try; a missing directory or denied access would fail
    // again. After 100 taken names errno is still EEXIST.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes all of `size` bytes; false with errno set on failure.
bool write_all(int fd, const char* data, ssize_t size) {
  while (size > 0) {
    // write() may take fewer bytes than offered: if 1000 of 4096 are taken, the next round offers
    // the remaining 3096. An interruption before any byte was written is simply repeated.
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

}  // namespace

int VeskFile::file_exists(const char* path) {
  if (!path) return 0;
  // Opened rather than looked up, so a file that the process may not read counts as absent.
  FILE* file = std::fopen(path, "re");
  if (!file) return 0;
  std::fclose(file);
  return 1;
}

int VeskFile::directory_exists(const char* path) {
  struct stat status;
  if (!path || stat(path, &status) != 0) return 0;
  return S_ISDIR(status.st_mode) ? 1 : 0;
}

int VeskFile::create_directory(const char* path) {
  return mkdir(path, 0755);
}

int VeskFile::remove_empty_dir(const char* path) {
  return rmdir(path);
}

int VeskFile::remove(const char* path) {
  if (!path) return -1;
  return remove_at(AT_FDCWD, path);
}

int VeskFile::clear_directory(const char* path, const char* const* keep) {
  if (!path) return -1;
  std::set<std::string> kept;
  // A null list gives an empty set, and everything is removed.
  for (const char* const* name = keep; name && *name; ++name) kept.insert(*name);
  struct stat status;
  // lstat() looks at the link itself, so a link to a directory is no directory here and ends with
  // -1 below.
  if (lstat(path, &status) != 0) {
    VeskLog::instance()->eprintf("Cannot read directory '%s'. Error code = %i\n", path, errno);
    return -2;
  }
  if (!S_ISDIR(status.st_mode)) return -1;
  return clear_at(AT_FDCWD, path, &kept);
}

int VeskFile::remove_directory(const char* path) {
  if (!directory_exists(path)) return 0;
  // A link to a directory fails here and is left alone: nothing is removed through it.
  if (clear_directory(path, nullptr) != 0) return -1;
  return rmdir(path);
}

int VeskFile::list_directory(const char* directory, const char* pattern, char*** names,
                             AceAttach* arena) {
  if (!directory || !pattern || !names || !arena) return 0;
  std::string full = std::string(directory) + "/" + pattern;
  glob_t found;
  // No match is a nonzero result as well, so an unreadable directory and an empty match both give
  // 0.
  if (glob(full.c_str(), GLOB_ERR, nullptr, &found) != 0) {
    globfree(&found);
    return 0;
  }
  int count = static_cast<int>(found.gl_pathc);
  char** list = count > 0 ? arena->alloc_array<char*>(count) : nullptr;
  if (!list) {
    globfree(&found);
    return 0;
  }
  // The names go into the arena before globfree() releases the paths they are taken from. A match
  // "d/b.txt" is listed as "b.txt".
  for (int i = 0; i < count; ++i) list[i] = arena->attach(AceFile::get_filename(found.gl_pathv[i]));
  globfree(&found);
  *names = list;
  return count;
}

int VeskFile::copy_file(const char* source, const char* destination) {
  if (!source || !destination) return -EINVAL;
  if (file_exists(destination)) return 1;
  VeskLog* log = VeskLog::instance();
  int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    // Saved at once, since logging may change errno. A missing source thus returns -ENOENT.
    int err = errno;
    log->eprintf("opening source file %s failed (%s)\n", source, error_text(err).c_str());
    return -err;
  }
  std::string temporary;
  // Made beside the destination because rename() cannot cross file systems. The new file gets mode
  // 0644 less the umask, not the mode of the source.
  int out = create_temporary(destination, &temporary);
  if (out < 0) {
    int err = errno;
    log->eprintf("opening destination file %s failed (%s)\n", temporary.c_str(),
                 error_text(err).c_str());
    close(in);
    return -err;
  }
  char block[4096];
  int err = 0;
  const char* failed = nullptr;
  for (;;) {
    ssize_t n = read(in, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      failed = "reading";
      break;
    }
    if (n == 0) break;
    if (!write_all(out, block, n)) {
      err = errno;
      failed = "writing";
      break;
    }
  }
  close(in);
  // A delayed write error shows only at close.
  if (close(out) != 0 && !failed) {
    err = errno;
    failed = "writing";
  }
  if (failed) {
    log->eprintf("copying file %s to %s failed while %s (%s)\n", source, temporary.c_str(), failed,
                 error_text(err).c_str());
    unlink(temporary.c_str());
    return -err;
  }
  // The destination name appears in one step with the complete content; a reader never finds a
  // half-written file under it.
  if (rename(temporary.c_str(), destination) != 0) {
    err = errno;
    log->eprintf("renaming file %s to %s failed (%s)\n", temporary.c_str(), destination,
                 error_text(err).c_str());
    unlink(temporary.c_str());
    return -err;
  }
  return 0;
}

int VeskFile::read_file(const char* path, AceString* text) {
  if (!path || !text) return -1;
  FILE* file = std::fopen(path, "re");
  if (!file) {
    VeskLog::instance()->eprintf("Could not open '%s': %s\n", path, error_text(errno).c_str());
    return -1;
  }
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0)
    text->append(block, static_cast<int>(n));
  // Taken before fclose(), which may set errno itself. Blocks read before the failure stay in the
  // text.
  int failed = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (failed) {
    VeskLog::instance()->eprintf("Could not read '%s': %s\n", path, error_text(failed).c_str());
    return -1;
  }
  return 0;
}

const char* VeskFile::get_default_runtime(AceAttach* arena) {
  if (!arena) return nullptr;
  return AceFile::join_path(AceFile::join_path("..", "..", arena), "run", arena);
}

const char* VeskFile::get_version(const char*, AceAttach* arena) {
  if (!arena) return nullptr;
  return arena->attach("No version info");
}
