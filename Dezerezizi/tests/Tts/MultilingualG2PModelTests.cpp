/*
 * Runs the multilingual grapheme-to-phoneme model on generated networks and checks its language
 * table, input ids, decoding, errors and sharing. A call to phonemize loads the networks if
 * needed, sends the language prompt and the word as offset bytes, and turns the decoded bytes back
 * into characters. The copy profile echoes its input, so its results show the whole round trip,
 * while the other profiles script the decoder's answers or break a network. The environment lookup
 * given to a model decides whether a failed load yields no result or an error.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Dezerezizi/TtsFrontEnd/MultilingualG2PModel.h"
#include "Dezerezizi/TtsFrontEnd/TtsCacheDirectory.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/Tts/G2PTestSupport.h"
#include "platform/foundation/Text/Unicode.h"
#include "platform/ml/Errors/ModelError.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using testing::environmentWithCI;
using testing::g2pProfile;
using testing::ScratchModels;
using MlLanguage = MultilingualG2PLanguage;
using MlLanguageCase = MultilingualG2PLanguage::Case;
using MultilingualCharacters = std::optional<std::vector<std::string>>;
using MultilingualErrorKind = MultilingualG2PError::Kind;

std::vector<std::string> clustersOf(std::string_view text) { return platform::unicode::graphemeClusters(text); }

// What the copy model echoes for the prefix "<fra>: ": seven characters are sent and six come
// back, because the blank is dropped from the output.
std::vector<std::string> frenchPrompt() { return {"<", "f", "r", "a", ">", ":"}; }

std::vector<std::string> joinedLists(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Catches the model's own error type alone. A platform::ml::ModelError passes through, which is
// why the damaged graph below is checked with EXPECT_THROW instead.
template <class Step>
std::optional<MultilingualG2PError> multilingualErrorOf(Step&& step) {
  try {
    step();
  } catch (const MultilingualG2PError& error) {
    return error;
  }
  return std::nullopt;
}

TEST(MultilingualG2PLanguage, RawValuesPrefixesAndOrder) {
  struct Row {
    MlLanguageCase language;
    std::string_view rawValue, female, male;
  };
  // The rows must follow the order of allCases, since the loop pairs the two by position.
  const std::vector<Row> rows = {
      {MlLanguageCase::americanEnglish, "eng-us", "af", "am"},  {MlLanguageCase::britishEnglish, "eng-uk", "bf", "bm"},
      {MlLanguageCase::spanish, "spa", "ef", "em"},             {MlLanguageCase::french, "fra", "ff", "fm"},
      {MlLanguageCase::hindi, "hin", "hf", "hm"},               {MlLanguageCase::italian, "ita", "if", "im"},
      {MlLanguageCase::japanese, "jpn", "jf", "jm"},            {MlLanguageCase::brazilianPortuguese, "por-bz", "pf", "pm"},
      {MlLanguageCase::mandarinChinese, "cmn", "zf", "zm"},
  };
  // An assertion and not an expectation, because the loop indexes allCases by the number of rows.
  ASSERT_EQ(MlLanguage::allCases().size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const MlLanguage language = MlLanguage::allCases()[i];
    EXPECT_EQ(language, rows[i].language) << "declaration order";
    EXPECT_EQ(language.rawValue(), rows[i].rawValue);
    EXPECT_EQ(MlLanguage::fromRawValue(rows[i].rawValue), language);
    EXPECT_EQ(language.promptPrefix(), "<" + std::string(rows[i].rawValue) + ">: ");
    // One voice has a suffix and the next is the bare two letters, so the first two characters
    // decide and no underscore is required.
    EXPECT_EQ(MlLanguage::fromVoice(std::string(rows[i].female) + "_voice"), language);
    EXPECT_EQ(MlLanguage::fromVoice(rows[i].male), language);
  }
  // Also exercises the hash and equality of the language type: nine languages must stay nine in
  // the set.
  std::unordered_set<MlLanguage> distinct(MlLanguage::allCases().begin(), MlLanguage::allCases().end());
  EXPECT_EQ(distinct.size(), rows.size());
  // Raw values match exactly; a change of case, a shortened form or a trailing blank finds
  // nothing.
  for (std::string_view raw : {"ENG-US", "eng", "fra ", ""}) EXPECT_EQ(MlLanguage::fromRawValue(raw), std::nullopt) << raw;
  EXPECT_EQ(MlLanguage::fromVoice("af_heart"), MlLanguageCase::americanEnglish);
  // The prefix is compared by whole characters: in the sixth voice a combining accent joins the
  // first letter, so it does not count as "af" although its first byte is an "a".
  for (std::string_view voice : {"Af_heart", "a", "", "xf_nobody", "fa", "a\u0301f_heart", "\u00e1f"}) {
    EXPECT_EQ(MlLanguage::fromVoice(voice), std::nullopt) << voice;
  }
}

TEST(MultilingualG2PError, DescriptionsCarryTheirTexts) {
  EXPECT_STREQ(MultilingualG2PError::modelLoadFailed("x").what(), "Failed to load multilingual G2P CoreML model: x");
  EXPECT_EQ(MultilingualG2PError::modelLoadFailed("x").message(), "x");
  EXPECT_EQ(MultilingualG2PError::encoderPredictionFailed().localizedDescription(),
            "Multilingual G2P encoder prediction failed.");
  EXPECT_STREQ(MultilingualG2PError::decoderPredictionFailed().what(), "Multilingual G2P decoder prediction failed.");
}

TEST(MultilingualG2PModelInput, PromptAndWordBytesOffsetByThree) {
  // The byte of "<" is 60 and becomes 63, "f" is 102 and becomes 105, and the closing blank is 32
  // and becomes 35. The list ends there, so an empty word adds nothing and no end id is appended.
  EXPECT_EQ(MultilingualG2PModel::inputIds("", MlLanguageCase::french),
            (std::vector<std::int32_t>{63, 105, 117, 100, 65, 61, 35}));
  // The accented letter takes two UTF-8 bytes and so gives two ids, 198 and 172.
  EXPECT_EQ(MultilingualG2PModel::inputIds("\u00e9", MlLanguageCase::spanish),
            (std::vector<std::int32_t>{63, 118, 115, 100, 65, 61, 35, 0xC3 + 3, 0xA9 + 3}));
}

class MultilingualG2PModelTest : public testing::LogCapture {};

TEST_F(MultilingualG2PModelTest, CopyModelReturnsWhatWasSentAsCharacters) {
  MultilingualG2PModel model(g2pProfile("scripted/copy"), environmentWithCI(false));
  struct Case {
    std::string word;
    MultilingualCharacters characters;
  };
  const std::vector<Case> cases = {
      // The prompt's blank is dropped.
      {"", frenchPrompt()},
      {"a b", joinedLists(frenchPrompt(), {"a", "b"})},
      // A nasal vowel written with a combining tilde stays one character.
      {"bo\u0303", joinedLists(frenchPrompt(), {"b", "o\u0303"})},
      // Tabs and other space separators go, line breaks stay.
      {"a\tb\u00a0c\u3000d\ne", joinedLists(frenchPrompt(), {"a", "b", "c", "d", "\n", "e"})},
      {"\u4e2d\u6587", joinedLists(frenchPrompt(), {"\u4e2d", "\u6587"})},
  };
  // One model serves all the words, so nothing may carry over from one call to the next.
  for (const auto& c : cases) EXPECT_EQ(model.phonemize(c.word, MlLanguageCase::french), c.characters) << c.word;
  // Both masks were all ones: the model never answered "!".
  EXPECT_EQ(model.phonemize("x", MlLanguageCase::americanEnglish), clustersOf("<eng-us>:x"));
  const auto folder = (g2pProfile("scripted/copy") / "kokoro").string();
  std::size_t loads = 0;
  for (const auto& message : loggedMessages()) loads += message == "Loaded multilingual G2P CoreML models from " + folder;
  // Six words were converted by then, but the networks were loaded once, at the first of them.
  EXPECT_EQ(loads, 1u);
}

TEST_F(MultilingualG2PModelTest, ScriptedDecodersEndStopAndFilterAsTheyShould) {
  std::vector<std::string> cycling;
  // Decoding stops after 128 steps when no end id comes. The letters wrap at 26, so the last one
  // is 127 % 26 = 23, an "x".
  for (int i = 0; i < 128; ++i) cycling.push_back(std::string(1, static_cast<char>('a' + i % 26)));
  struct Case {
    std::string profile;
    MultilingualCharacters characters;
  };
  // Ids 3 to 258 stand for the bytes 0 to 255, which is why 259 and above are dropped. Ending at
  // once gives no result instead of an empty list, and bytes that are not valid UTF-8 discard the
  // whole answer, even when only the last character is cut.
  const std::vector<Case> cases = {
      {"scripted/end-first", std::nullopt},
      {"scripted/never-end", cycling},
      // 0, 2 and 259 or more are dropped; 1 ends the decoding.
      {"scripted/specials", std::vector<std::string>{"h", "i", "x"}},
      {"scripted/equal-logits", std::vector<std::string>(128, "a")},
      {"scripted/not-utf8", std::nullopt},
      // The 128th byte opens a two-byte character that the limit cuts.
      {"scripted/cut-character", std::nullopt},
  };
  for (const auto& c : cases) {
    MultilingualG2PModel model(g2pProfile(c.profile), environmentWithCI(false));
    EXPECT_EQ(model.phonemize("mot", MlLanguageCase::french), c.characters) << c.profile;
  }
}

TEST_F(MultilingualG2PModelTest, MissingNetworksGiveNoneUnderCIAndAnErrorOtherwise) {
  ScratchModels models;
  MultilingualG2PModel inCI(models.models(), environmentWithCI(true));
  // The folder holds no networks, so loading fails; under CI that becomes an empty result and a
  // log line instead of an exception.
  EXPECT_EQ(inCI.phonemize("bonjour", MlLanguageCase::french), std::nullopt);
  ASSERT_FALSE(sink_->entries().empty());
  const auto warning = sink_->entries().back();
  EXPECT_EQ(warning.message, "Multilingual G2P unavailable in CI, returning nil for word: bonjour");
  EXPECT_EQ(warning.type, platform::log::LogType::error) << "a warning";
  EXPECT_EQ(warning.subsystem, "com.dezerezizi.tts");
  EXPECT_EQ(warning.category, "MultilingualG2PModel");

  MultilingualG2PModel outsideCI(models.models(), environmentWithCI(false));
  auto error = multilingualErrorOf([&] { outsideCI.phonemize("bonjour", MlLanguageCase::french); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), MultilingualErrorKind::modelLoadFailed);
  // Both networks are missing here and the encoder is the one reported, so it is looked for first.
  EXPECT_EQ(error->message(), "MultilingualG2PEncoder.mlmodelc not found at " +
                                  (models.kokoro() / "MultilingualG2PEncoder.mlmodelc").string());
  // With the encoder in place the same model object gets as far as the decoder. A failed load is
  // not remembered, and the call at the end succeeds on that object once both links exist.
  models.linkNetworks("scripted/copy", {"MultilingualG2PEncoder.mlmodelc"});
  error = multilingualErrorOf([&] { outsideCI.load(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "MultilingualG2PDecoder.mlmodelc not found at " +
                                  (models.kokoro() / "MultilingualG2PDecoder.mlmodelc").string());
  models.linkNetworks("scripted/copy", {"MultilingualG2PDecoder.mlmodelc"});
  EXPECT_EQ(outsideCI.phonemize("on", MlLanguageCase::french), joinedLists(frenchPrompt(), {"o", "n"}));
}

TEST_F(MultilingualG2PModelTest, BrokenPacksFailAsTheirFaultSays) {
  // These packs load, and their fault shows only when a prediction runs, so the error kind names
  // the network that failed.
  const std::vector<std::pair<std::string, MultilingualErrorKind>> cases = {
      {"broken/encoder-no-output", MultilingualErrorKind::encoderPredictionFailed},
      {"broken/decoder-no-logits", MultilingualErrorKind::decoderPredictionFailed},
      {"broken/logits-rank-2", MultilingualErrorKind::decoderPredictionFailed},
      {"broken/logits-short", MultilingualErrorKind::decoderPredictionFailed},
  };
  for (const auto& [profile, kind] : cases) {
    MultilingualG2PModel model(g2pProfile(profile), environmentWithCI(false));
    const auto error = multilingualErrorOf([&] { model.phonemize("mot", MlLanguageCase::french); });
    ASSERT_TRUE(error) << profile;
    EXPECT_EQ(error->kind(), kind) << profile;
  }
  MultilingualG2PModel damaged(g2pProfile("broken/damaged-graph"), environmentWithCI(false));
  // Here the files are present but loading them fails, and the machine learning layer's own
  // exception reaches the caller unwrapped.
  EXPECT_THROW(damaged.loadIfNeeded(), platform::ml::ModelError);
  EXPECT_FALSE(damaged.networksLoaded());
  MultilingualG2PModel damagedInCI(g2pProfile("broken/damaged-graph"), environmentWithCI(true));
  // Under CI that foreign exception too ends as an empty result.
  EXPECT_EQ(damagedInCI.phonemize("mot", MlLanguageCase::french), std::nullopt);
}

TEST(MultilingualG2PModelShared, OneModelPerFolderKeyedLikeTheEnglishOne) {
  const fs::path defaultModels = TtsCacheDirectory::baseDirectory() / "Models";
  fs::create_directories(defaultModels);
  auto first = MultilingualG2PModel::shared();
  // The trailing "." names the same folder, so the path must be normalised before it serves as a
  // key.
  EXPECT_EQ(MultilingualG2PModel::shared(defaultModels / "."), first);
  EXPECT_EQ(first->modelDirectory(), defaultModels / "kokoro");
  EXPECT_NE(MultilingualG2PModel::shared(defaultModels / "other"), first);
  // The comparisons above leave no owner behind, so "first" holds the last reference. The weak
  // pointer expiring shows that the shared table does not keep a model alive by itself.
  std::weak_ptr<MultilingualG2PModel> watch = first;
  first.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace dezerezizi
