// The load description's reader and its file list.

#include "kernel/dare/data/dare_load_description.h"

#include <cstring>
#include <sstream>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"

namespace {

std::string joined(const char* dir, const char* name) {
  std::string d = dir;
  if (!d.empty() && d.back() != '/') d += '/';
  return d + name;
}

// A folder is refused as no file, not read as an empty one.
bool read_whole(const std::string& path, std::string* out) {
  return AceFile::read_whole(path.c_str(), out);
}

}  // namespace

int DareLdbFile::read_from_file(const char* name, const char* build_dir, const char* run_dir,
                                AceReporter* rep) {
  if (opened_) return -1;
  if (!name) return ACE_ERROR("name", -1, -1);
  std::vector<std::string> candidates;
  if (run_dir && *run_dir) candidates.push_back(joined(run_dir, name));
  if (build_dir && *build_dir) candidates.push_back(joined(build_dir, name));
  candidates.push_back(name);
  for (const std::string& path : candidates) {
    std::string text;
    if (read_whole(path, &text)) return read_from_text(text.c_str(), path.c_str(), rep);
  }
  AceReporter::of(rep)->ev_wprintf("Cannot open ldb file '%.300s'. File does not exist", name);
  return ace_note_failure(-1, "Cannot open ldb file '%.300s'. File does not exist", name);
}

int DareLdbFile::read_from_text(const char* text, const char* path, AceReporter*) {
  if (opened_) return -1;
  opened_ = true;
  path_ = {true, path ? path : ""};
  int assigned = 0;
  std::istringstream in(text ? text : "");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line.find('\t') == std::string::npos) continue;
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
      const size_t tab = line.find('\t', start);
      parts.push_back(
          line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    std::vector<const char*> raw;
    for (const std::string& p : parts) raw.push_back(p.c_str());
    const int rc = assign_var(raw.data(), static_cast<int>(raw.size()));
    if (rc < 0) return ACE_ERROR("assign_var(parts, num_parts)", rc, -1);
    if (rc > 0) ++assigned;
  }
  return assigned;
}

int DareLdbFile::assign_var(const char* const* parts, int num_parts) {
  if (!parts || num_parts < 2) return 0;
  const char* key = parts[0];
  Value* single = nullptr;
  if (!std::strcmp(key, "main_pld"))
    single = &main_pld_;
  else if (!std::strcmp(key, "main_cfg"))
    single = &main_cfg_;
  else if (!std::strcmp(key, "main_pls"))
    single = &main_pls_;
  else if (!std::strcmp(key, "insert_pld"))
    single = &insert_pld_;
  else if (!std::strcmp(key, "insert_pls"))
    single = &insert_pls_;
  else if (!std::strcmp(key, "delete_bin"))
    single = &delete_bin_;
  if (single) {
    *single = {true, parts[1]};
    listed_ = false;
    return 1;
  }
  std::vector<std::string>* list = nullptr;
  if (!std::strcmp(key, "main_plfs"))
    list = &main_plfs_;
  else if (!std::strcmp(key, "ses"))
    list = &ses_;
  else if (!std::strcmp(key, "sss"))
    list = &sss_;
  else if (!std::strcmp(key, "ebd"))
    list = &ebd_;
  else if (!std::strcmp(key, "managed"))
    list = &managed_;
  else if (!std::strcmp(key, "sss_dependencies"))
    list = &sss_dependencies_;
  if (!list) return -1;
  list->assign(parts + 1, parts + num_parts);
  listed_ = false;
  return num_parts - 1;
}

const std::vector<std::string>& DareLdbFile::get_file_list() {
  if (listed_) return file_list_;
  file_list_.clear();
  auto one = [this](const Value& v) {
    if (v.set) file_list_.push_back(v.text);
  };
  auto all = [this](const std::vector<std::string>& l) {
    file_list_.insert(file_list_.end(), l.begin(), l.end());
  };
  one(path_);
  one(main_pld_);
  one(main_cfg_);
  all(main_plfs_);
  one(main_pls_);
  one(insert_pld_);
  one(insert_pls_);
  one(delete_bin_);
  all(ses_);
  all(sss_);
  all(ebd_);
  all(managed_);
  all(sss_dependencies_);
  listed_ = true;
  return file_list_;
}

const char* DareLdbFile::get_sss(int i) const {
  if (i < 0 || i >= get_num_sss()) return nullptr;
  return sss_[static_cast<size_t>(i)].c_str();
}
