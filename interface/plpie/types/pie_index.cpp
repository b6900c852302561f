// String tables from Python: `TeraIndex` maps ids counted from 0 to strings, made from a text
// file (one string per line) or a list, saved and loaded, and read back by id. The word indexes
// build from one (`from_tera_index`) and results take candidate strings from one.

#include <Python.h>

#include <cstdint>
#include <memory>

#include "interface/plpie/frame/pie_method.h"
#include "interface/plpie/frame/pie_reader.h"
#include "interface/plpie/types/pie_tera.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/tera/store/tera_index.h"

// Binds the kernel's string table to Python. A method declares its arguments through `h`, leaves
// with null when `h.done()` says so, and then calls the kernel object. A table starts empty and is
// filled by `make`, `list_make` or `load`, or comes filled from `factory`; `dump` writes the file
// that `load` and `factory` read. `get_size` and `get_line` read the table back.
PIE_TYPE(TeraIndex, TeraIndex, PieFlags::kInstances, PieTypeInit)
PIE_REGISTER(TeraIndex);

PIE_CONSTRUCTOR(TeraIndex, "An empty string table; ids count from 0.") {
  if (h.done()) return nullptr;
  return new TeraIndex(0, 0);
}

PIE_DELETE(TeraIndex)

PIE_STATIC_METHOD(TeraIndex, factory, "Creates a TeraIndex by loading from a binary file.") {
  h.answers(pie_opt_object<TeraIndex>());
  const char* filename = h.arg_str("filename", "File written by dump");
  if (h.done()) return nullptr;
  return h.wrap(pie_factory<TeraIndex>(filename, "P9TeraIndex"));
}

PIE_METHOD(TeraIndex, dump, "Dumps the index to a binary file.") {
  const char* filename = h.arg_str("filename", "File to write");
  AceReporter* report = h.opt_obj<AceReporter>("report", "Reporter (default: the default one)");
  if (h.done()) return nullptr;
  // The null of an omitted reporter is replaced here, so the kernel reports to the default one;
  // `TeraEdit.dump` passes the null on.
  return h.result(self->dump(filename, report ? report : AceReporter::use_default()));
}

PIE_METHOD(TeraIndex, load, "Loads an index from a binary file.") {
  const char* filename = h.arg_str("filename", "File written by dump");
  int map = h.opt_int("map", 0, "Memory mapping mode (0=no mapping, 1=map)");
  if (h.done()) return nullptr;
  // The caller cannot choose a reporter here, unlike in `make` and `dump`.
  return h.result(self->load(filename, map, AceReporter::use_default()));
}

PIE_METHOD(TeraIndex, get_size, "Returns the number of entries in the index.") {
  h.answers(kPieValue);
  if (h.done()) return nullptr;
  return h.result(static_cast<long long>(self->numEntry));
}

PIE_METHOD(TeraIndex, get_line, "Retrieves the entry at the specified index position.") {
  h.answers(kPieText);
  long idx = h.arg_long("idx", "Zero-based index position");
  if (h.done()) return nullptr;
  // Read as unsigned: -1 lies beyond every table.
  return h.result(self->get_line(pie_as_id(idx), &h.attach));
}

PIE_METHOD(TeraIndex, make, "Creates a new index from a text file.") {
  const char* filename = h.arg_str("filename", "Text file, one string per line");
  AceReporter* report = h.opt_obj<AceReporter>("report", "Reporter (default: the default one)");
  int compress = h.flag("compress", 0, "Store the lines compressed");
  if (h.done()) return nullptr;
  return h.result(self->make(filename, compress, report ? report : AceReporter::use_default()));
}

PIE_METHOD(TeraIndex, list_make,
           "Makes a TeraIndex from a list of strings.\nThe string at position i gets the id i "
           "(ids count from 0).") {
  int n = 0;
  const char** entries = h.arg_str_list("entries", "Strings, in id order", &n);
  if (h.done()) return nullptr;
  // A None in the list has to be refused before the reader gets the array. The check follows
  // `h.done()`, since `entries` and `n` count once the arguments are accepted.
  if (!pie_no_none(entries, n, "entries")) return nullptr;
  // `kFromZero` makes list position and id agree: after ["a", "b"], `get_line(1)` gives "b".
  // `TeraEdit.from_list` reads its list with `kFromOne`, so there the same "b" has the info 2.
  PieTeraReader reader(entries, n, PieTeraReader::kFromZero);
  return h.result(self->reader_make(&reader));
}
