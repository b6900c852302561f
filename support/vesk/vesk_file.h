#pragma once
// File and directory operations of the OS layer for the library and its hosts: existence
// tests, recursive removal, clearing a directory except for named entries, listing by pattern,
// copying through a temporary file, reading a whole file, the default run-time directory.
// Stateless; failures are results (and lines of the process log), never exceptions.
//
// Removal works on directory descriptors and never follows a link: a link is removed itself,
// and the process's working directory is never changed.

class AceAttach;
class AceString;

// Nothing throws but allocation; failures come back by value (and lines of the process log).
class VeskFile {
 public:
  VeskFile() = delete;

  // 1 when the file can be opened for reading, else 0.
  static int file_exists(const char* path);
  // 1 when the path (links followed) is a directory, else 0.
  static int directory_exists(const char* path);
  // One directory with permissions 0755: 0, or -1 with errno set.
  [[nodiscard]] static int create_directory(const char* path);
  // Removes an empty directory: 0, or -1 with errno set.
  [[nodiscard]] static int remove_empty_dir(const char* path);
  // Removes a file, a link or a whole directory tree: 0, or -1.
  [[nodiscard]] static int remove(const char* path);
  // Removes every entry of the directory except those named in the null-terminated `keep` list
  // (may be null): 0; -1 when the path is no directory (a link is none) or an entry could not be
  // removed; -2 when the path cannot be queried (also a line in the process log).
  [[nodiscard]] static int clear_directory(const char* path, const char* const* keep);
  // Removes a directory tree: 0 when the path is no directory; else the removal's 0 or -1.
  [[nodiscard]] static int remove_directory(const char* path);
  // Entries of `directory` matching the glob `pattern`, in the system's sorted order: their
  // names (without the directory) in `*names`, allocated in `arena`, and their count. With no
  // match 0, and `*names` is not set.
  static int list_directory(const char* directory, const char* pattern, char*** names,
                            AceAttach* arena);
  // Copies through a fresh temporary file beside the destination, then renames it: 0 when
  // copied; 1 when the destination exists already (nothing copied); minus the system error
  // number on a failure, and then no destination and no temporary file are left.
  [[nodiscard]] static int copy_file(const char* source, const char* destination);
  // Appends the whole file to `text` (not cleared first): 0, or -1 when it cannot be read.
  [[nodiscard]] static int read_file(const char* path, AceString* text);
  // "../../run": the directory run two levels above the working directory.
  static const char* get_default_runtime(AceAttach* arena);
  // Always "No version info".
  static const char* get_version(const char* path, AceAttach* arena);
};
