/*
 * Tests the g2pW wrapper against small model folders, each built to show one behaviour. Loading
 * reads the model, the tokenizer's vocabulary and the polyphone catalog and checks that they fit
 * together; any failure yields a null model and one warning. predict then tokenizes the
 * characters, runs inference for the targets worth asking about and returns labels only where the
 * dictionary's pick should change. The later tests call makeMultiArray and infer directly to check
 * number formats and the exact inputs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinG2pwModel.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/TtsLanguages/Mandarin/MandarinTestText.h"
#include "cmake/BuildPaths.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using Syllable = MandarinPinyinNormalizer::Syllable;
using Prediction = MandarinG2pwModel::Prediction;

fs::path modelsFolder(const std::string& name) { return fs::path(DEZEREZIZI_POLYPHONE_MODELS_DIR) / name; }

// Takes tone-marked pinyin, so xíng becomes xing with tone 2, the form in which predict receives
// the dictionary's readings.
std::vector<Syllable> readings(std::initializer_list<const char*> marked) {
  std::vector<Syllable> out;
  for (const char* r : marked) out.push_back(MandarinPinyinNormalizer::parseToneMarked(r));
  return out;
}

class MandarinG2pwModelTest : public testing::LogCapture {
 protected:
  std::vector<std::string> warnings() const { return testing::warningMessages(*sink_); }

  std::shared_ptr<const MandarinG2pwModel> load(const std::string& name) {
    return MandarinG2pwModel::load(modelsFolder(name), AppLogger("MandarinG2pwModelTest"));
  }

  // The model of a folder made directly, so that creation errors show.
  static MandarinG2pwModel::InferenceError creationError(const std::string& name) {
    const fs::path folder = modelsFolder(name);
    try {
      // The constructor throws, whereas the static load turns the same error into a null pointer
      // and a warning.
      MandarinG2pwModel model(ml::Model::load(folder / "g2pw.mlmodelc", {.computeUnits = ml::ComputeUnits::cpuOnly}),
                              MandarinBertTokenizer::fromFile(folder / "vocab.txt"),
                              MandarinPolyphoneCatalog::load(folder / "POLYPHONIC_CHARS.txt"), 512);
    } catch (const MandarinG2pwModel::InferenceError& error) {
      return error;
    }
    // The function returns a value, so the failure has to be recorded without a fatal FAIL, and a
    // placeholder error is returned below.
    ADD_FAILURE() << name << " was created";
    return MandarinG2pwModel::InferenceError::missingOutput("none");
  }
};

TEST_F(MandarinG2pwModelTest, LoadsTheScriptedFolderWithItsDeclaredLength) {
  const auto model = load("scripted");
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->maxLength(), 32);
  EXPECT_EQ(model->catalog().labels.size(), 17u);
  // Loading alone must not run the model.
  EXPECT_EQ(model->predictionCount(), 0u);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(MandarinG2pwModelTest, UnpinnedInputIdsFallBackTo512) {
  const auto model = load("unpinned-ids");
  ASSERT_NE(model, nullptr);
  // When the model leaves the length of its input ids open, there is nothing to read it from and
  // 512 is used.
  EXPECT_EQ(model->maxLength(), 512);
  EXPECT_EQ(model->predict(testing::characterStrings("行长"), {0}, {}), (Prediction{{0, "ㄏㄤ2"}}));
}

TEST_F(MandarinG2pwModelTest, SignatureMismatchesNameTheirFault) {
  struct Case {
    const char* folder;
    const char* description;
  };
  // The catalog and the model must agree on the number of labels, since a score's index is also
  // the index of its label.
  const Case cases[] = {
      {"probs-100", "g2pW model signature mismatch: model emits 100 labels but POLYPHONIC_CHARS.txt defines 99"},
      {"no-char-ids", "g2pW model signature mismatch: missing input 'char_ids'"},
      {"no-probs", "g2pW model signature mismatch: missing output 'probs'"},
  };
  for (const Case& c : cases) {
    const auto error = creationError(c.folder);
    EXPECT_EQ(error.kind(), MandarinG2pwModel::InferenceError::Kind::signatureMismatch) << c.folder;
    EXPECT_STREQ(error.what(), c.description) << c.folder;
  }
}

TEST_F(MandarinG2pwModelTest, EveryLoadFailureGivesNoModelAndOneWarning) {
  const char* folders[] = {"broken/damaged-graph", "broken/no-cls", "broken/bad-catalog", "probs-100",
                           "no-char-ids",          "no-probs",      "no-such-folder"};
  for (const char* folder : folders) {
    // The sink collects across the loop, so each folder starts from an empty one.
    sink_->clear();
    EXPECT_EQ(load(folder), nullptr) << folder;
    const auto messages = warnings();
    ASSERT_EQ(messages.size(), 1u) << folder;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(messages[0].rfind("g2pW load failed (", 0), 0u) << messages[0];
    EXPECT_TRUE(messages[0].ends_with(") \u2014 Mandarin G2P will run dict-only")) << messages[0];
  }
  sink_->clear();
  // No folder at all is a normal setup, not a failure, so it gives no model and no warning.
  EXPECT_EQ(MandarinG2pwModel::load(std::nullopt, AppLogger("MandarinG2pwModelTest")), nullptr);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(MandarinG2pwModelTest, TheWarningQuotesTheError) {
  load("no-char-ids");
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0],
            "g2pW load failed (g2pW model signature mismatch: missing input 'char_ids') \u2014 Mandarin G2P will run "
            "dict-only");
}

TEST_F(MandarinG2pwModelTest, PredictDecidesAndSavesRuns) {
  const auto model = load("scripted");
  ASSERT_NE(model, nullptr);
  // The model takes 32 tokens and [CLS] and [SEP] use two, so characters 0 to 29 are kept and the
  // 行 at 31 is cut off.
  const auto longText =
      testing::characterStrings("我我我我我我我我我我我我我我我我我我我我我我我我我我我我我我我行长");  // 行 at 31
  struct Case {
    const char* name;
    std::vector<std::string> chars;
    std::vector<int> targets;
    MandarinG2pwModel::Readings readings;
    Prediction expected;
    std::size_t runs;
  };
  // A run is saved where its answer couldn't matter: the target is out of reach, the dictionary
  // has a single reading, or none of its readings is among the character's labels. If the model
  // agrees with the dictionary's first reading, the run is counted but the prediction stays empty.
  // Each remaining target costs one run, so 还钱都市 with two targets takes 2.
  const Case cases[] = {
      {"no targets", testing::characterStrings("行长"), {}, {}, {}, 0},
      {"outside the catalog, the text or the kept characters", longText, {0, -1, 40, 31}, {}, {}, 0},
      {"no readings: the best label", testing::characterStrings("行长"), {0}, {}, {{0, "ㄏㄤ2"}}, 1},
      {"no readings: the model's lean", testing::characterStrings("行人"), {0}, {}, {{0, "ㄒㄧㄥˊ"}}, 1},
      {"a wrong position shows", testing::characterStrings("人行长"), {1}, {}, {{1, "ㄏㄤ2"}}, 1},
      {"one dictionary reading: no run", testing::characterStrings("行长"), {0}, {{0, readings({"xíng"})}}, {}, 0},
      {"no anchor: no run", testing::characterStrings("行长"), {0}, {{0, readings({"zhōng", "zhòng"})}}, {}, 0},
      {"the dictionary's reading wins",
       testing::characterStrings("行人"),
       {0},
       {{0, readings({"xíng", "háng"})}},
       {},
       1},
      {"the model's reading wins",
       testing::characterStrings("行长"),
       {0},
       {{0, readings({"xíng", "háng"})}},
       {{0, "ㄏㄤ2"}},
       1},
      {"the override of 得",
       testing::characterStrings("得去"),
       {0},
       {{0, readings({"de", "dé", "děi"})}},
       {{0, "ㄉㄟ3"}},
       1},
      {"得 before 到", testing::characterStrings("得到"), {0}, {{0, readings({"de", "dé", "děi"})}}, {{0, "ㄉㄜ2"}}, 1},
      {"several targets", testing::characterStrings("还钱都市"), {0, 2}, {}, {{0, "ㄏㄨㄢˊ"}, {2, "ㄉㄨ1"}}, 2},
  };
  for (const Case& c : cases) {
    // The counter belongs to the model and keeps growing over the cases, so the difference is
    // compared.
    const std::size_t before = model->predictionCount();
    EXPECT_EQ(model->predict(c.chars, c.targets, c.readings), c.expected) << c.name;
    EXPECT_EQ(model->predictionCount() - before, c.runs) << c.name;
  }
}

TEST_F(MandarinG2pwModelTest, Float16AndFloat64ScoresReadAsFloat32) {
  const auto reference = load("scripted");
  ASSERT_NE(reference, nullptr);
  const auto encoded = reference->tokenizer().encode(testing::characterStrings("行长"), reference->maxLength());
  const ml::Shape shape{1, reference->maxLength()};
  const auto ids = MandarinG2pwModel::makeMultiArray(encoded.inputIds, shape, ml::MultiArrayDataType::int32);
  const auto mask = MandarinG2pwModel::makeMultiArray(encoded.attentionMask, shape, ml::MultiArrayDataType::int32);
  const auto types = MandarinG2pwModel::makeMultiArray(encoded.tokenTypeIds, shape, ml::MultiArrayDataType::int32);
  // One entry per label, all ones, so no label is masked out.
  std::vector<float> phonemeMask(17, 1.0f);
  // The last two arguments are the character's index in the catalog and its token position; 行 is
  // at 1 because [CLS] takes 0.
  const auto expected = reference->infer(ids, mask, types, phonemeMask, 3, 1);
  // Exact comparison works because 1.5 and 5 have exact values in 16, 32 and 64 bits alike.
  EXPECT_EQ(expected[10], 1.5f);  // ㄒㄧㄥˊ: the lean of 行
  EXPECT_EQ(expected[8], 5.0f);   // ㄏㄤ2: and the context of 长
  for (const char* variant : {"scripted-float16", "scripted-float64"}) {
    const auto model = load(variant);
    ASSERT_NE(model, nullptr) << variant;
    // The arrays made for the reference model are reused, so the two results can differ only
    // through the variant itself.
    EXPECT_EQ(model->infer(ids, mask, types, phonemeMask, 3, 1), expected) << variant;
    EXPECT_EQ(model->predict(testing::characterStrings("行长"), {0}, {}), (Prediction{{0, "ㄏㄤ2"}})) << variant;
  }
}

TEST_F(MandarinG2pwModelTest, TheProbeSeesTheInputsPredictBuilds) {
  const auto model = load("probe");
  ASSERT_NE(model, nullptr);
  const auto encoded = model->tokenizer().encode(testing::characterStrings("我们得"), model->maxLength());
  const ml::Shape shape{1, model->maxLength()};
  // This model returns its own inputs as scores, which makes a wrong index or a shifted position
  // visible as a number.
  const auto scores =
      model->infer(MandarinG2pwModel::makeMultiArray(encoded.inputIds, shape, ml::MultiArrayDataType::int32),
                   MandarinG2pwModel::makeMultiArray(encoded.attentionMask, shape, ml::MultiArrayDataType::int32),
                   MandarinG2pwModel::makeMultiArray(encoded.tokenTypeIds, shape, ml::MultiArrayDataType::int32),
                   std::vector<float>(17, 1.0f), *mandarin::findCanonical(model->catalog().charIndex, "得"),
                   encoded.tokenPositionForChar[2]);
  // Checked fatally, because the lines below index into the scores.
  ASSERT_EQ(scores.size(), 17u);
  // Catalog indices start at 0, so the third character has index 2.
  EXPECT_EQ(scores[0], 2.0f);  // 得 is the third catalog character
  EXPECT_EQ(scores[1], 3.0f);  // its token follows [CLS] 我 们
  // The attention mask holds 1 for each used token and 0 for padding, so its sum is 1 + 3 + 1 = 5.
  EXPECT_EQ(scores[2], 5.0f);  // [CLS], three characters, [SEP]
  // Through predict: of 得's classes 0, 1 and 2 the mask sum scores highest.
  EXPECT_EQ(model->predict(testing::characterStrings("我们得"), {2}, {}), (Prediction{{2, "ㄉㄞ3"}}));
}

TEST_F(MandarinG2pwModelTest, MakeMultiArrayChecksTheShape) {
  const std::vector<std::int32_t> values{1, 2, 3};
  try {
    // The shape asks for 1 * 512 elements and three are given.
    MandarinG2pwModel::makeMultiArray(values, {1, 512}, ml::MultiArrayDataType::int32);
    FAIL() << "no error";
  } catch (const MandarinG2pwModel::InferenceError& error) {
    EXPECT_EQ(error.kind(), MandarinG2pwModel::InferenceError::Kind::shapeMismatch);
    EXPECT_STREQ(error.what(), "g2pW shape mismatch: expected 512 elements for shape [1, 512], got 3");
  }
  const std::vector<float> one{2.5f};
  // An empty shape has an element count of 1, the empty product, so one value fits. 2.5 is exact
  // in float32 and can be compared directly.
  const auto scalar = MandarinG2pwModel::makeMultiArray(one, {}, ml::MultiArrayDataType::float32);
  EXPECT_EQ(scalar[0], 2.5);
}

}  // namespace
}  // namespace dezerezizi
