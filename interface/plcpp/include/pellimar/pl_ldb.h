#pragma once
// A load description read by a host: the text file ("*.ldb") naming the bases, extensions,
// scripts and session templates that `PellimarDataManager::load` brings into service.
//
// A load description, its templates and the scripts it names are trusted operator
// configuration: the scripts run with the process's rights. Never build one from end users'
// text.
//
//   PellimarLdbFile ldb;
//   if (ldb.read_from_file("people.ldb", build_dir, run_dir) < 0) ...;
//   const char** files = nullptr;
//   int n = ldb.get_file_list(&files);   // the holder's; valid while it lives

#include <pellimar/pl_error.h>
#include <pellimar/pl_export.h>

class PELLIMAR_API PellimarLdbFile {
 public:
  PellimarLdbFile();
  ~PellimarLdbFile();
  PellimarLdbFile(const PellimarLdbFile&) = delete;
  PellimarLdbFile& operator=(const PellimarLdbFile&) = delete;

  // Opens `second_dir`/name, else `first_dir`/name, else the name itself, and reads its key
  // lines. The number of lines taken over; -1 when no file opens (reported as a warning), on a
  // line with an unknown key, and on any second call. Throws pellimar::Error (pl_error.h) when a
  // file that opened cannot be read.
  int read_from_file(const char* name, const char* first_dir, const char* second_dir);
  // Every file the description names, the description first; built on the first call and
  // reused. The number of files.
  int get_file_list(const char*** files);
  // The name as given to `read_from_file`; null before.
  const char* get_ldb() const;
  // The main data file; null when none.
  const char* get_main_pld() const;
  int get_num_sss_files() const;
  // Null for an index outside 0 .. get_num_sss_files() - 1.
  const char* get_sss_file(int index) const;
  int get_num_sss_dependencies() const;
  // Null when there are none.
  const char* const* get_sss_dependencies() const;

  struct State;
  // For the public classes that take a description.
  State* get_state() const { return state_; }

 private:
  State* state_;
};
