// The shared library: exactly the 23 entries, and their use from C.

#include "textnorm/src/lib/textnorm.h"
#include "platform/foundation/tests/support/ExportedSymbols.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

// Checks the built shared library from outside: one test compares the symbols it exports with a
// fixed set of names, the other calls a function with C linkage that reports success as 0.
extern "C" int textnorm_c_round_trip(void);

namespace {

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
  // Sets are compared whole, so the test fails for a missing entry and also for an extra symbol
  // that leaks out; a new entry needs its name in the list above.
  EXPECT_EQ(platform::testing::exportedSymbols(TEXTNORM_LIBRARY_PATH), expected);
}

TEST(SharedLibrary, WorksThroughTheEntriesFromC) { EXPECT_EQ(textnorm_c_round_trip(), 0); }

}  // namespace
