#pragma once
// Small full-text corpora for tests: texts written into one document file, a field of document
// ids (record i + 1 holds the id of text i) and the index built over it.
//
//   FulltextCorpus corpus({"quick brown fox", "lazy dog"}, /*skip=*/0);
//   corpus.index.recall(&result, DastOptions::APPROX, &options);
//   corpus.record_of(0);   // 1

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/dime/fulltext/dime_fulltext_docs.h"
#include "kernel/dime/fulltext/dime_fulltext_index.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/vector_reader.h"

struct FulltextCorpus {
  // `max_subindex` above 0 cuts the documents into several subindexes.
  FulltextCorpus(std::vector<std::string> texts, int skip, int make_options = 0,
                 uint32_t max_subindex = 0, const char* phonetics = nullptr)
      : texts(std::move(texts)) {
    WriteFileCache writer;
    std::string docs = dir.file("docs.bin");
    for (uint32_t d = 0; d < this->texts.size(); ++d)
      lines.push_back(
          {std::string("docs.bin#") + writer.put_string(docs.c_str(), this->texts[d].c_str(), 0),
           d + 1});
    writer.close();
    EXPECT_SETUP(index.init(nullptr, dir.path().string().c_str(), phonetics, nullptr, nullptr,
                            nullptr, nullptr, skip, 1, nullptr, -1, nullptr, 2));
    index.max_subindex_documents = max_subindex;
    edit_test::VectorReader reader(lines);
    paths = index.make(&reader, make_options, nullptr, &rep);
  }

  uint32_t record_of(size_t text) const { return static_cast<uint32_t>(text + 1); }
  // The index's document number of text i.
  uint32_t document_of(size_t text) const {
    return static_cast<uint32_t>(index.id_index().get_internal_id(lines[text].text.c_str()));
  }

  TempDir dir;
  CaptureReporter rep;
  std::vector<std::string> texts;
  std::vector<edit_test::Line> lines;
  DimeFulltext index;
  int paths = 0;
};
