#pragma once
// A base written back as a build data file: the header of field names, then one TAB-separated
// line per record in id order, each ended by "\n" (an unnamed field and a field without content
// give an empty text between their TABs). The faces' text dump of a base.
//
//   if (dast_tsv_dump(base, "out/base.tsv") < 0) ...   // the file could not be written

class DastBase;

// 0, or -1 when the file cannot be opened (nothing is written then) or not be written.
int dast_tsv_dump(const DastBase* base, const char* path);
