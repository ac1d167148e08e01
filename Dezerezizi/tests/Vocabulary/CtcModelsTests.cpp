// The CTC model variants, loading a folder directly (with the compile
// fallback for a model package), the token vocabulary and the presence
// check, on the generated folders through the real runtime.
#include <gtest/gtest.h>

#include <fstream>
#include <unordered_set>

#include "Dezerezizi/ASR/AsrModelsError.h"
#include "Dezerezizi/Vocabulary/CtcModels.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/Vocabulary/VocabularyTestSupport.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/tests/support/ScopedEnv.h"
#include "platform/ml/Errors/ModelError.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;
using platform::ml::ComputeUnits;

namespace {

// Runs the CTC model loader on real folders and compares returned values, thrown errors and log
// lines with exact expectations. Tests that need a missing or extra file work on a copy inside the
// fixture's temporary folder, so the generated packs they share stay unchanged. The inherited log
// sink shows which loading path was taken, something the returned models alone do not tell.
class CtcModelsLoading : public LogCapture {
 protected:
  // The copy is recursive because a pack holds its .mlmodelc models as folders. Each name may be
  // used once per test: fs::copy is given no overwrite option, so copying onto files that already
  // exist throws.
  fs::path copyOf(const fs::path& folder, const std::string& name) {
    const fs::path to = temp_.path() / name;
    fs::copy(folder, to, fs::copy_options::recursive);
    return to;
  }
  // Each call gets a folder of its own (vocabulary-0, vocabulary-1, ...) holding nothing but
  // vocab.json, enough for loadVocabulary but not for loadDirect. Binary mode keeps byte-order
  // marks and broken documents exactly as given, and the temporary stream is closed at the end of
  // its statement, before a caller can read the file.
  fs::path vocabularyFolder(const std::string& bytes) {
    const fs::path folder = temp_.path() / ("vocabulary-" + std::to_string(count_++));
    fs::create_directories(folder);
    std::ofstream(folder / "vocab.json", std::ios::binary) << bytes;
    return folder;
  }
  // Drops the lines of other loggers, which would otherwise upset the comparison with a complete
  // list. The sink's order is kept, since tests compare whole sequences and read back() as the
  // latest line.
  std::vector<std::string> ctcLines() const {
    std::vector<std::string> out;
    for (const auto& entry : sink_->entries()) {
      if (entry.category == "CtcModels") out.push_back(entry.message);
    }
    return out;
  }
  // GoogleTest builds a new fixture object for each test, so the folder and the counter below
  // start afresh and names may repeat between tests.
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("ctc-models-");
  int count_ = 0;
};

TEST(CtcModelVariant, NamesRepositoriesAndFolders) {
  struct Case {
    CtcModelVariant variant;
    const char* raw;
    const char* display;
    Repo repo;
    const char* folder;
    const char* hubId;
  };
  const Case cases[] = {
      {CtcModelVariant::ctc110m, "ctc110m", "Parakeet CTC 110M (hybrid)", Repo::parakeetCtc110m,
       "parakeet-ctc-110m-coreml", "Zoviva/parakeet-ctc-110m-coreml"},
      {CtcModelVariant::ctc06b, "ctc06b", "Parakeet CTC 0.6B (pure)", Repo::parakeetCtc06b, "parakeet-ctc-0.6b-coreml",
       "Zoviva/parakeet-ctc-0.6b-coreml"},
  };
  // The last check of each row closes the circle: the raw value, parsed again, must give the
  // variant the row started from.
  for (const Case& c : cases) {
    EXPECT_EQ(c.variant.rawValue(), c.raw);
    EXPECT_EQ(c.variant.displayName(), c.display);
    EXPECT_EQ(c.variant.repo(), c.repo);
    EXPECT_EQ(c.variant.folderName(), c.folder);
    EXPECT_EQ(c.variant.hubRepositoryId(), c.hubId);
    EXPECT_EQ(CtcModelVariant::fromRawValue(c.raw), c.variant);
  }
  // Parsing is exact. Another letter case or one trailing space gives nullopt, with no fallback to
  // a default variant.
  EXPECT_EQ(CtcModelVariant::fromRawValue("CTC110M"), std::nullopt);
  EXPECT_EQ(CtcModelVariant::fromRawValue("ctc110m "), std::nullopt);
  // An ASSERT, because the next two lines index the list and would read past its end if it were
  // shorter.
  ASSERT_EQ(CtcModelVariant::allCases().size(), 2u);
  EXPECT_EQ(CtcModelVariant::allCases()[0], CtcModelVariant::ctc110m);
  EXPECT_EQ(CtcModelVariant::allCases()[1], CtcModelVariant::ctc06b);
  // Three entries with one repeated must leave two, which holds only if the hash and the equality
  // of a variant agree.
  const std::unordered_set<CtcModelVariant> set{CtcModelVariant::ctc110m, CtcModelVariant::ctc06b,
                                                CtcModelVariant::ctc110m};
  EXPECT_EQ(set.size(), 2u);
}

TEST_F(CtcModelsLoading, DefaultFoldersAndConfiguration) {
  // Has to be in place before the calls below, which build their answer from this variable: data
  // home, then Dezerezizi/Models, then the variant's folder name.
  platform::test::ScopedEnv data("XDG_DATA_HOME", temp_.path().c_str());
  EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m),
            temp_.path() / "Dezerezizi" / "Models" / "parakeet-ctc-110m-coreml");
  EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b),
            temp_.path() / "Dezerezizi" / "Models" / "parakeet-ctc-0.6b-coreml");
  EXPECT_FALSE(fs::exists(temp_.path() / "Dezerezizi"));  // nothing is made
  const auto configuration = CtcModels::defaultConfiguration();
  // LoadDirectTakesTheFolderAsItIs expects these same units on the mel model, while the encoder is
  // moved to cpuAndNeuralEngine.
  EXPECT_EQ(configuration.computeUnits, ComputeUnits::cpuOnly);
  EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
}

TEST_F(CtcModelsLoading, LoadDirectTakesTheFolderAsItIs) {
  const fs::path folder = tonePack("ctc110m");
  // The folder is the ctc110m pack but the variant passed is ctc06b, on purpose: loadDirect
  // records the variant it is given and does not hold it against the folder's contents.
  const CtcModels models = CtcModels::loadDirect(folder, CtcModelVariant::ctc06b);
  const std::string vocab = (folder / "vocab.json").string();
  // The blank id equals the number of tokens, as it comes right after the last vocabulary id, so
  // one number serves for both here.
  const std::string size = std::to_string(ctcTones().blank);
  // The whole list is compared, so an added, missing or reordered line fails. It also fixes the
  // order of work: mel model, encoder, then vocabulary.
  EXPECT_EQ(ctcLines(), (std::vector<std::string>{
                            "Loading CTC models directly from: " + folder.string(),
                            "Loaded MelSpectrogram directly from: " + (folder / "MelSpectrogram.mlmodelc").string(),
                            "Loaded AudioEncoder directly from: " + (folder / "AudioEncoder.mlmodelc").string(),
                            "CTC encoder loaded with computeUnits: cpuAndNeuralEngine (MelSpectrogram: cpuOnly)",
                            "Loaded CTC vocabulary with " + size + " tokens from " + vocab,
                            "Successfully loaded CTC models directly (" + size + " vocab tokens)"}));
  EXPECT_EQ(models.melSpectrogram.configuration().computeUnits, ComputeUnits::cpuOnly);
  EXPECT_EQ(models.encoder.configuration().computeUnits, ComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(models.melSpectrogram.configuration().allowLowPrecisionAccumulationOnGPU);
  EXPECT_TRUE(models.encoder.configuration().allowLowPrecisionAccumulationOnGPU);
  // The two models run with different units, so the single configuration field has to follow one
  // of them, and that is the encoder.
  EXPECT_EQ(models.configuration, models.encoder.configuration());
  EXPECT_EQ(models.variant, CtcModelVariant::ctc06b);
  EXPECT_EQ(models.directory, folder);
  EXPECT_EQ(models.vocabulary.size(), static_cast<std::size_t>(ctcTones().blank));
  // U+2581 is the SentencePiece mark for the start of a word. Looking up one known piece shows
  // that ids and strings are paired correctly, which the size alone would not.
  EXPECT_EQ(models.vocabulary.at(ctcTones().pieceOfSymbol.at(1)), "\u2581zo");
  // Copies share the two models.
  const CtcModels copy = models;
  EXPECT_TRUE(copy.encoder.isSameModel(models.encoder));
}

TEST_F(CtcModelsLoading, AModelPackageIsCompiledAndTheCopyRemoved) {
  // An empty folder of the test's own serves as TMPDIR, so anything the compilation leaves behind
  // can be seen. The variable must be set before loadDirect runs. The emptiness check comes while
  // models is still alive, so the removal may not wait for the models to be released.
  const fs::path scratch = temp_.path() / "tmp";
  fs::create_directories(scratch);
  platform::test::ScopedEnv tmp("TMPDIR", scratch.c_str());
  const fs::path folder = tonePack("package-encoder");
  const CtcModels models = CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
  const auto lines = ctcLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Direct load failed, attempting compilation..."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Loaded MelSpectrogram directly from: " + (folder / "MelSpectrogram.mlmodelc").string()),
            lines.end());
  // rfind with position 0 tests for a prefix. The encoder must not be reported as loaded directly
  // when it went through the compiler, while the mel model beside it still is.
  for (const auto& line : lines) EXPECT_EQ(line.rfind("Loaded AudioEncoder directly from: ", 0), std::string::npos);
  EXPECT_EQ(models.encoder.configuration().computeUnits, ComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(fs::is_empty(scratch));  // the compiled copy is gone
  // The compiled encoder is the tone encoder: quiet audio is the blank.
  const auto out = models.encoder.modelDescription().outputDescriptionsByName;
  EXPECT_TRUE(out.count("ctc_head_raw_output"));
}

// ADD_FAILURE marks the case where loadDirect returns normally. An exception of another type is
// not caught here and fails the test as well.
TEST_F(CtcModelsLoading, LoadDirectFailures) {
  const fs::path noMel = copyOf(tonePack("ctc110m"), "no-mel");
  fs::remove_all(noMel / "MelSpectrogram.mlmodelc");
  try {
    CtcModels::loadDirect(noMel, CtcModelVariant::ctc110m);
    ADD_FAILURE();
  } catch (const AsrModelsError& error) {
    EXPECT_EQ(error.kind(), AsrModelsError::Kind::modelNotFound);
    EXPECT_EQ(std::string(error.what()),
              "ASR model 'MelSpectrogram' not found at: " + (noMel / "MelSpectrogram.mlmodelc").string());
  }
  const fs::path noEncoder = copyOf(tonePack("ctc110m"), "no-encoder");
  fs::remove_all(noEncoder / "AudioEncoder.mlmodelc");
  try {
    CtcModels::loadDirect(noEncoder, CtcModelVariant::ctc110m);
    ADD_FAILURE();
  } catch (const AsrModelsError& error) {
    EXPECT_EQ(std::string(error.what()),
              "ASR model 'AudioEncoder' not found at: " + (noEncoder / "AudioEncoder.mlmodelc").string());
  }
  // A damaged folder that is no package either: the compiler's error.
  EXPECT_THROW(CtcModels::loadDirect(brokenCtcPair("damaged-encoder"), CtcModelVariant::ctc110m),
               platform::ml::ModelError);
  // A missing vocabulary is an error of the same form as a missing model, not an empty vocabulary.
  // The message carries the file name with its extension, where the models are named without
  // theirs.
  const fs::path noVocabulary = copyOf(tonePack("ctc110m"), "no-vocabulary");
  fs::remove(noVocabulary / "vocab.json");
  try {
    CtcModels::loadDirect(noVocabulary, CtcModelVariant::ctc110m);
    ADD_FAILURE();
  } catch (const AsrModelsError& error) {
    EXPECT_EQ(std::string(error.what()), "ASR model 'vocab.json' not found at: " + (noVocabulary / "vocab.json").string());
  }
}

TEST_F(CtcModelsLoading, VocabularyKeysAreSignedDecimalIds) {
  const fs::path folder = vocabularyFolder(
      R"({"12": "a", "+12": "b", "-3": "c", "abc": "d", "1.5": "e", "12a": "f", "": "g", " 7": "h",
          "9223372036854775807": "i", "9223372036854775808": "j"})");
  const CtcVocabulary vocabulary = CtcModels::loadVocabulary(folder);
  // Of ten keys three ids remain: -3, 12 (from both "12" and "+12") and 9223372036854775807, the
  // largest signed 64-bit value. One more overflows and is skipped, as are the fraction, the
  // trailing letter, the empty key and the leading space.
  ASSERT_EQ(vocabulary.size(), 3u);
  EXPECT_EQ(vocabulary.at(-3), "c");
  // Both keys mean 12, and which of them wins is left open.
  EXPECT_TRUE(vocabulary.at(12) == "a" || vocabulary.at(12) == "b");
  EXPECT_EQ(vocabulary.at(9223372036854775807), "i");
  EXPECT_EQ(ctcLines().back(), "Loaded CTC vocabulary with 3 tokens from " + (folder / "vocab.json").string());
  // A byte-order mark does not stop the document.
  EXPECT_EQ(CtcModels::loadVocabulary(vocabularyFolder("\xEF\xBB\xBF{\"0\": \"x\"}")), (CtcVocabulary{{0, "x"}}));
}

TEST_F(CtcModelsLoading, AVocabularyThatIsNoDictionaryOfStringsFails) {
  // Read as empty it would make the blank id 0 and score every term wrongly.
  const char* documents[] = {R"(["a", "b"])", R"({"0": "a", "1": 7})", R"("a")", "5", "null", "{\"0\": null}",
                             "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18]"};
  // A bad value is treated more strictly than a bad key: in {"0": "a", "1": 7} the 7 refuses the
  // whole document, and the valid "a" is not kept.
  for (const char* document : documents) {
    try {
      CtcModels::loadVocabulary(vocabularyFolder(document));
      ADD_FAILURE() << document;
    } catch (const AsrModelsError& error) {
      EXPECT_EQ(error.kind(), AsrModelsError::Kind::loadingFailed) << document;
      EXPECT_EQ(std::string(error.what()),
                "Failed to load ASR models: Failed to parse vocab.json - expected a dictionary of token strings");
    }
  }
  EXPECT_THROW(CtcModels::loadDirect(brokenCtcPair("vocab-array"), CtcModelVariant::ctc110m), AsrModelsError);
  // An empty dictionary is still a dictionary of strings, so it loads, unlike null or a list.
  EXPECT_EQ(CtcModels::loadVocabulary(vocabularyFolder("{}")), CtcVocabulary{});
  // Unreadable and unparsable files come through with their own errors.
  EXPECT_THROW(CtcModels::loadVocabulary(vocabularyFolder("{\"0\": ")), platform::json::DecodingError);
  const fs::path folder = temp_.path() / "folder-vocabulary";
  // Makes vocab.json itself a folder: the path exists but cannot be read as a file, which must
  // surface as a platform error and not as "not found".
  fs::create_directories(folder / "vocab.json");
  EXPECT_THROW(CtcModels::loadVocabulary(folder), platform::PlatformError);
}

TEST_F(CtcModelsLoading, PresenceNeedsBothModelsAndTheVocabulary) {
  EXPECT_TRUE(CtcModels::modelsPresent(tonePack("ctc110m")));
  EXPECT_FALSE(CtcModels::modelsPresent(temp_.path()));
  const fs::path noVocabulary = copyOf(tonePack("ctc110m"), "present-no-vocabulary");
  fs::remove(noVocabulary / "vocab.json");
  EXPECT_FALSE(CtcModels::modelsPresent(noVocabulary));
  // A download still running in the encoder folder.
  const fs::path partial = copyOf(tonePack("ctc110m"), "present-partial");
  // All the finished files are still in place, so the .partial file alone must turn the answer to
  // false. A stream creates no folders, so this relies on the encoder having a weights folder.
  std::ofstream(partial / "AudioEncoder.mlmodelc" / "weights" / "main.onnx.partial") << "x";
  EXPECT_FALSE(CtcModels::modelsPresent(partial));
  // The tokenizer is not needed.
  const fs::path noTokenizer = copyOf(tonePack("ctc110m"), "present-no-tokenizer");
  fs::remove(noTokenizer / "tokenizer.json");
  EXPECT_TRUE(CtcModels::modelsPresent(noTokenizer));
}

}  // namespace
