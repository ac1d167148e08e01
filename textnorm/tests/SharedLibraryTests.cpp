// The shared library: exactly the 23 entries, and their use from C.

#include "textnorm/src/lib/textnorm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

extern "C" int textnorm_c_round_trip(void);

namespace {

std::set<std::string> exported_symbols(const std::string& library) {
  const std::string command = "nm -D --defined-only --format=posix '" + library + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[4096];
  while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
    const std::string text(line);
    names.insert(text.substr(0, text.find(' ')));
  }
  if (pipe != nullptr) {
    EXPECT_EQ(::pclose(pipe), 0);
  }
  return names;
}

TEST(SharedLibrary, ExportsExactlyTheTwentyThreeEntries) {
  const std::set<std::string> expected = {
      "textnorm_normalize", "textnorm_normalize_lang", "textnorm_normalize_sentence",
      "textnorm_normalize_sentence_max_span", "textnorm_normalize_sentence_lang",
      "textnorm_normalize_sentence_lang_max_span", "textnorm_normalize_sentence_lang_opts",
      "textnorm_inverse_normalize", "textnorm_inverse_normalize_opts", "textnorm_inverse_normalize_sentence",
      "textnorm_inverse_normalize_sentence_opts", "textnorm_inverse_normalize_sentence_lang",
      "textnorm_inverse_normalize_sentence_lang_opts", "textnorm_fst_normalize", "textnorm_fst_normalize_opts",
      "textnorm_fst_normalize_spans", "textnorm_add_rule", "textnorm_remove_rule", "textnorm_clear_rules",
      "textnorm_rule_count", "textnorm_free_string", "textnorm_free_spans", "textnorm_version"};
  EXPECT_EQ(exported_symbols(TEXTNORM_LIBRARY_PATH), expected);
}

TEST(SharedLibrary, WorksThroughTheEntriesFromC) { EXPECT_EQ(textnorm_c_round_trip(), 0); }

}  // namespace
