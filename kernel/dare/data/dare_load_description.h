#pragma once
// A load description: the text file (by convention "*.ldb") naming everything a service loads
// for one data set. One entry per line, "key<TAB>value<TAB>value..."; empty lines, lines that
// begin with '#' and lines without a TAB are skipped. Keys are case-sensitive; a key given again
// replaces its earlier values; single-value keys take their first value. Values are file names,
// as a rule relative to the run directory the data manager puts in front of them.
//
//   DareLdbFile ldb;
//   if (ldb.read_from_file("data.ldb", build_dir, run_dir, rep) < 0) ...
//   const char* main = ldb.get_main_pld();
//
// The description is trusted: the scripts it names are run with the process's rights, so it and
// its run directory are the service's trust boundary.

#include <string>
#include <vector>

class AceReporter;

// Nothing throws but allocation; failures come back by value.
class DareLdbFile {
 public:
  DareLdbFile() = default;
  DareLdbFile(const DareLdbFile&) = delete;
  DareLdbFile& operator=(const DareLdbFile&) = delete;

  // Looks for the file as run directory + "/" + name, then build directory + "/" + name, then
  // the name as given (null or empty directories skipped). The number of entries assigned; -1
  // when no file opens, on an unknown key (the entries before it stay) and on any call after a
  // file was opened.
  [[nodiscard]] int read_from_file(const char* name, const char* build_dir, const char* run_dir,
                                   AceReporter* rep = nullptr);
  // Reads the description from `text` as if from the file `path`; as `read_from_file`.
  [[nodiscard]] int read_from_text(const char* text, const char* path, AceReporter* rep = nullptr);
  // One line's parts: 1 for a single-value key, the number of values for a list key, 0 for
  // fewer than two parts, -1 for an unknown key.
  [[nodiscard]] int assign_var(const char* const* parts, int num_parts);

  // Every file named, in this order: the description itself, main_pld, main_cfg, main_plfs,
  // main_pls, insert_pld, insert_pls, delete_bin, ses, sss, ebd, managed, sss_dependencies;
  // absent single values left out.
  const std::vector<std::string>& get_file_list();

  // Null when absent.
  [[nodiscard]] const char* get_path() const { return opt(path_); }
  const char* get_main_pld() const { return opt(main_pld_); }
  const char* get_main_cfg() const { return opt(main_cfg_); }
  const char* get_main_pls() const { return opt(main_pls_); }
  const char* get_insert_pld() const { return opt(insert_pld_); }
  const char* get_insert_pls() const { return opt(insert_pls_); }
  const char* get_delete_bin() const { return opt(delete_bin_); }
  const std::vector<std::string>& get_main_plfs() const { return main_plfs_; }
  const std::vector<std::string>& get_ses() const { return ses_; }
  const std::vector<std::string>& get_sss() const { return sss_; }
  const std::vector<std::string>& get_ebd() const { return ebd_; }
  const std::vector<std::string>& get_managed() const { return managed_; }
  const std::vector<std::string>& get_sss_dependencies() const { return sss_dependencies_; }
  int get_num_sss() const { return static_cast<int>(sss_.size()); }
  // Null for a bad index.
  [[nodiscard]] const char* get_sss(int i) const;

 private:
  struct Value {
    bool set = false;
    std::string text;
  };
  static const char* opt(const Value& v) { return v.set ? v.text.c_str() : nullptr; }

  bool opened_ = false;
  Value path_;
  Value main_pld_;
  Value main_cfg_;
  std::vector<std::string> main_plfs_;
  Value main_pls_;
  Value insert_pld_;
  Value insert_pls_;
  Value delete_bin_;
  std::vector<std::string> ses_, sss_, ebd_, managed_, sss_dependencies_;
  bool listed_ = false;
  std::vector<std::string> file_list_;
};
