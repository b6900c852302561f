#pragma once
// A small data set as a host meets it: persons with FIRST, LAST and CITY written as a base with
// its access files, a session template "default" (a logic and weights) and the load description
// "people.ldb" naming them, all in a run directory. Header only.

#include <string>

#include "testing/run_dir.h"

namespace people_data_set {

inline const char* kTemplate =
    "RUNTIME\t5000\nFIELDS\t{\n\tFIRST\t{\n\t\tBUILD_FIELD\tFIRST\n\t}\n\tLAST\t{\n\t\tBUILD_FIELD"
    "\tLAST\n\t}\n\tCITY\t{\n\t\tBUILD_FIELD\tCITY\n\t}\n}\nCOMBINATIONS\t{\n\tdefault\t{"
    "\n\t\tFIXED_"
    "CONFIG\t{\n\t\t\tLOGIC\t(FIRST&LAST&CITY)\n\t\t\tFIELDS\t{\n\t\t\t\tFIRST\t{\n\t\t\t\t\t"
    "WEIGHT\t80\n\t\t\t\t}\n\t\t\t\tLAST\t{\n\t\t\t\t\tWEIGHT\t100\n\t\t\t\t}\n\t\t\t\tCITY\t{"
    "\n\t\t\t"
    "\t\tWEIGHT\t40\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";

// The records: id, first name, last name, city.
inline std::string records() {
  const char* first[] = {"John", "Anna", "Peter", "Maria", "Lukas", "Sofia", "David", "Clara"};
  const char* last[] = {"Doe", "Miller", "Schmidt", "Novak", "Keller", "Brown", "Weber"};
  const char* city[] = {"Berlin", "Vienna", "Zurich", "Prague", "Hamburg"};
  std::string tsv;
  for (int k = 0; k < 40; ++k)
    tsv += "p" + std::to_string(k) + "\t" + first[k % 8] + "\t" + last[(k * 3) % 7] + "\t" +
           city[(k * 5 + k / 5) % 5] + "\n";
  return tsv;
}

// 0 when the base, the template and the description are written into `run`.
inline int write(RunDir* run) {
  if (int rc = run->add_base_of("people", records(), {"ID", "FIRST", "LAST", "CITY"}); rc != 0)
    return rc;
  if (!run->write("default.ses", kTemplate)) return -1;
  const std::string ldb =
      "main_pld\tpeople.pld\nmain_plfs\tpeople.ID.tera.bin\tpeople.FIRST.tera.bin\tpeople.LAST."
      "tera.bin\tpeople.CITY.tera.bin\nses\tdefault.ses\n";
  return run->write("people.ldb", ldb) ? 0 : -1;
}

}  // namespace people_data_set
