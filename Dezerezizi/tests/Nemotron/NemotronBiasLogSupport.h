// The bias-flip diagnostic as a test program sees it: a manager on the
// plain fused network biased towards "hello", and what standard error
// received while it chose.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "Dezerezizi/tests/Nemotron/NemotronTestSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi::testing {

struct BiasLogRun {
  std::vector<std::int64_t> choices;
  std::string written;
};

// Three choices: the blank losing to the boosted "▁hello" (100), token 7
// losing to it, and a raw winner that keeps its place.
inline BiasLogRun runBiasLog() {
  const std::filesystem::path models = nemotronModels() / "multilingual" / "sets" / "b1";
  StreamingNemotronMultilingualAsrManager manager;
  manager.loadModels(models);
  manager.setVocabularyTerms({CustomVocabularyTerm("hello", 2.0f)});
  std::vector<std::vector<float>> rows(3, std::vector<float>(13088, 0.0f));
  rows[0][13087] = 5.0f;
  rows[0][100] = 3.5f;
  rows[1][7] = 12.5f;
  rows[1][100] = 11.0f;
  rows[2][7] = 12.5f;
  rows[2][100] = 1.0f;

  auto temp = platform::PrivateTempFolder::create("dezerezizi-bias-log-");
  const auto file = temp.path() / "stderr.txt";
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  FILE* capture = std::fopen(file.c_str(), "w");
  ::dup2(::fileno(capture), STDERR_FILENO);
  BiasLogRun run;
  for (const auto& row : rows) run.choices.push_back(manager.biasedArgmax(row));
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::fclose(capture);
  run.written = platform::files::readWholeFile(file);
  return run;
}

}  // namespace dezerezizi::testing
