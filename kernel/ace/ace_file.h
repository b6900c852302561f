#pragma once
// The persisted-object file. This header grows with the file format; the path helper stands
// here already because error reporting needs it.

class AceFile {
 public:
  // The part of `path` after its last '/', or the path itself when it has none; null for null.
  // Points into `path`; nothing is copied.
  static const char* get_filename(const char* path);
};
