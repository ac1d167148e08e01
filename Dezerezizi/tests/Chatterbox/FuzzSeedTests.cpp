#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "Dezerezizi/tests/support/ChatterboxFuzzSeeds.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi {
namespace {

// The committed seeds are what the writers make; after a change to the
// writers, make_chatterbox_fuzz_seeds fuzz/corpus brings them up to date.
void expectCorpus(const std::string& target, const testing::FuzzSeeds& seeds) {
  const auto folder = std::filesystem::path(TIRLOW_SOURCE_DIR) / "fuzz" / "corpus" / target;
  std::set<std::string> committed;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) committed.insert(entry.path().filename().string());
  std::set<std::string> made;
  for (const auto& [name, bytes] : seeds) {
    made.insert(name);
    const auto file = folder / name;
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_TRUE(platform::files::readWholeFile(file) == bytes) << file << " differs from the writers' seed";
  }
  EXPECT_EQ(committed, made) << target;
}

TEST(ChatterboxFuzzSeeds, CommittedCorporaAreTheWritersOutput) {
  expectCorpus("chatterbox_safetensors", testing::chatterboxSafetensorsSeeds());
  expectCorpus("bpe_tokenizer_json", testing::bpeTokenizerJsonSeeds());
}

}  // namespace
}  // namespace dezerezizi
