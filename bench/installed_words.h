#pragma once
// The installed Debian word lists (wamerican-huge, wngerman: about 700k words together), as
// installed: sorted, empty lines left out. Read once per process.

#include <fstream>
#include <string>
#include <vector>

inline const std::vector<std::string>& installed_words() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out;
    for (const char* path : {"/usr/share/dict/american-english-huge", "/usr/share/dict/ngerman"}) {
      std::ifstream in(path);
      for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    }
    return out;
  }();
  return list;
}
