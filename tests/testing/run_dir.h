// A run directory for data-manager tests: bases built from TSV texts and written with their
// late access files, as a load description names them.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "testing/built_base.h"
#include "testing/temp_dir.h"

// A run directory holding bases written from small TSV texts: "<name>.pld" with the late access
// files "<name>.ID.tera.bin" and "<name>.NAME.tera.bin"; ID is the id field of instant update.
struct RunDir {
  TempDir dir;
  std::string path() const { return dir.path().string(); }
  std::string file(const std::string& name) const { return dir.file(name); }

  bool write(const std::string& name, const std::string& text) const {
    return built_base::write_file(file(name), text);
  }
  // 0 when the base was written. `extra` names fields behind ID and NAME (the TSV then has
  // their columns too).
  int add_base(const std::string& name, const std::string& tsv, const char* session = nullptr,
               long long to_block = 0, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> names = {"ID", "NAME"};
    names.insert(names.end(), extra.begin(), extra.end());
    return add_base_of(name, tsv, names, session, to_block);
  }
  // The same with the fields `names` ("<name>.<field>.tera.bin" each); the first is the id field.
  int add_base_of(const std::string& name, const std::string& tsv,
                  const std::vector<std::string>& names, const char* session = nullptr,
                  long long to_block = 0) {
    std::vector<built_base::FieldSpec> specs(names.size());
    for (size_t k = 0; k < names.size(); ++k) specs[k].name = names[k];
    auto built = built_base::build(tsv, specs);
    if (built.rc != 0) return built.rc;
    const int primary[] = {0};
    if (built.built->set_index_fields(primary, 1, nullptr, 0) < 0) return -1;
    if (session) built.built->set_session(session);
    built.built->set_to_block_id(to_block);
    if (built.built->dump(file(name + ".pld").c_str(), nullptr) < 0) return -1;
    for (size_t f = 0; f < specs.size(); ++f) {
      std::error_code ec;
      std::filesystem::copy_file(built.access_file(static_cast<int>(f)),
                                 file(name + "." + specs[f].name + ".tera.bin"),
                                 std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) return -1;
    }
    keep.push_back(std::move(built));
    return 0;
  }
  std::vector<built_base::Built> keep;
};
