/*
 * Drives G2PModel from a word to its phonemes over scripted, broken and scratch model folders.
 * Loading takes the vocabulary first and the networks second; a word then becomes ids framed by a
 * begin and an end id, and the decoder's scores are turned into phonemes one id at a time. The
 * tests follow that path and check which error each stage raises, and that a CI environment turns
 * load failures into no pronunciation. The rest covers the score picker, the table of shared
 * models with its cache keys, and the environment lookup, some of them by changing process-wide
 * environment variables for a scope.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Dezerezizi/TtsFrontEnd/G2PModel.h"
#include "Dezerezizi/TtsFrontEnd/TtsCacheDirectory.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/Tts/G2PTestSupport.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/tests/support/ScopedEnv.h"
#include "platform/ml/Errors/ModelError.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using testing::copyPhonemesOf;
using testing::environmentWithCI;
using testing::g2pProfile;
using testing::ScratchModels;
using EnglishTokens = std::optional<std::vector<std::string>>;
using EnglishErrorKind = G2PModelError::Kind;

class G2PModelTest : public testing::LogCapture {
 protected:
  // Returns matches in logging order, so comparing with a one-element vector also proves that the
  // message was logged once.
  std::vector<std::string> messagesWith(std::string_view part) const {
    std::vector<std::string> found;
    for (const auto& entry : sink_->entries()) {
      if (entry.message.find(part) != std::string::npos) found.push_back(entry.message);
    }
    return found;
  }
};

// Gives nullopt when the step does not throw. Other exception types pass through and fail the
// test, which keeps errors from the JSON parser or the platform from being taken for the model's
// own.
template <class Step>
std::optional<G2PModelError> g2pErrorOf(Step&& step) {
  try {
    step();
  } catch (const G2PModelError& error) {
    return error;
  }
  return std::nullopt;
}

TEST(G2PModelError, DescriptionsCarryTheirTexts) {
  EXPECT_STREQ(G2PModelError::vocabLoadFailed("invalid JSON structure").what(),
               "Failed to load G2P g2p_vocab.json: invalid JSON structure");
  // localizedDescription() and what() carry the prefix, message() just the detail handed to the
  // factory.
  EXPECT_EQ(G2PModelError::modelLoadFailed("x").localizedDescription(), "Failed to load G2P CoreML model: x");
  EXPECT_EQ(G2PModelError::modelLoadFailed("x").message(), "x");
  EXPECT_STREQ(G2PModelError::encoderPredictionFailed().what(), "G2P encoder prediction failed.");
  EXPECT_STREQ(G2PModelError::decoderPredictionFailed().what(), "G2P decoder prediction failed.");
}

TEST_F(G2PModelTest, CopyModelAnswersEachLettersPhonemeAndSendsUnkForMissingOnes) {
  G2PModel model(g2pProfile("scripted/copy"), environmentWithCI(false));
  struct Case {
    std::string word;
    std::vector<std::int32_t> sent;
    EnglishTokens tokens;
  };
  // Letters have ids 10 to 35 in alphabetical order and the precomposed accented e has 36. So
  // "cab" is sent as 12, 10, 11 between begin 1 and end 2, and an unknown character as 3.
  const std::vector<Case> cases = {
      {"cab", {1, 12, 10, 11, 2}, copyPhonemesOf("cab")},
      {"zyzzyva", {1, 35, 34, 35, 35, 34, 31, 10, 2}, copyPhonemesOf("zyzzyva")},
      // Not in the vocabulary: sent as unk, which never reaches the output.
      {"aXb", {1, 10, 3, 11, 2}, copyPhonemesOf("ab")},
      {"XY", {1, 3, 3, 2}, std::nullopt},
      {"", {1, 2}, std::nullopt},
      // The vocabulary holds the precomposed letter; its decomposed spelling is the same character.
      {"\u00e9", {1, 36, 2}, std::vector<std::string>{"e\u026a"}},
      {"e\u0301t", {1, 36, 29, 2}, std::vector<std::string>{"e\u026a", "t"}},
      // Case is not folded.
      {"Cab", {1, 3, 10, 11, 2}, copyPhonemesOf("ab")},
  };
  for (const auto& c : cases) {
    // An empty result is nullopt, not an empty list: "XY" sends two unk ids and gets no phonemes
    // back.
    EXPECT_EQ(model.phonemize(c.word), c.tokens) << c.word;
    EXPECT_EQ(model.inputIds(c.word), c.sent) << c.word;
  }
  // The decoder answers "!" whenever its position ids or causal mask are wrong.
  EXPECT_EQ(messagesWith("Loaded G2P vocab"), std::vector<std::string>{"Loaded G2P vocab (27 graphemes, 32 phonemes)"});
  // One message after eight words shows that the networks are loaded once and then kept.
  EXPECT_EQ(messagesWith("Loaded G2P CoreML models").size(), 1u);
  EXPECT_EQ(model.specialIds(), (G2PModel::SpecialIds{1, 2, 3}));
}

TEST_F(G2PModelTest, ScriptedDecodersEndStopAndFilterAsTheyShould) {
  std::vector<std::string> sixtyFour;
  // The copy alphabet repeated up to the 64-id limit: index 26 is the first letter again, and
  // index 63 is the twelfth (63 % 26 = 11).
  for (int i = 0; i < 64; ++i) sixtyFour.push_back(testing::copyLetterPhonemes()[static_cast<std::size_t>(i % 26)]);
  struct Case {
    std::string profile;
    EnglishTokens tokens;
  };
  const std::vector<Case> cases = {
      {"scripted/end-first", std::nullopt},
      // 64 ids are appended and then decoding stops, though no end id came.
      {"scripted/never-end", sixtyFour},
      // 0, bos, unk and eos have texts in the vocabulary and still never show.
      {"scripted/specials", copyPhonemesOf("abc")},
      // Equal best scores take the lowest id (10, "a"), never the last one ("!").
      {"scripted/equal-logits", std::vector<std::string>(64, "\u00e6")},
  };
  for (const auto& c : cases) {
    G2PModel model(g2pProfile(c.profile), environmentWithCI(false));
    EXPECT_EQ(model.phonemize("abc"), c.tokens) << c.profile;
  }
}

TEST_F(G2PModelTest, VocabularyKeysAndSpecialIds) {
  ScratchModels models;
  models.linkEnglishNetworks().writeVocabulary(R"({
    "grapheme_to_id": {"ab": 20, "e\u0301": 21, "a": 10, "": 22, "\ud83d\udc69\u200d\ud83d\udcbb": 23, "-2": -5},
    "id_to_phoneme": {"+7": "seven", "x": "ex", "10": "A", "21": "E", "-3": "minus three", "007": "seven again",
                      "": "none", "+": "sign", "1 ": "blank", "+-3": "two signs", "\uff11": "wide digit", "4294967296": "past 32 bits",
                      "-9223372036854775808": "lowest", "9223372036854775808": "past 64 bits"},
    "bos_token_id": "four", "eos_token_id": 2.5, "unk_token_id": 5, "note": [1, 2]
  })");
  G2PModel model(models.models(), environmentWithCI(false));
  model.loadIfNeeded();
  // Keys of one character only, the accented one stored precomposed; an
  // emoji sequence with joiners is one character.
  EXPECT_EQ(model.graphemeToId(),
            (G2PModel::GraphemeMap{{"\u00e9", 21}, {"a", 10}, {"\U0001F469\u200D\U0001F4BB", 23}}));
  // "+7" and "007" both read as 7, and the text of "007" is the one that stays. Keys that are not
  // whole integers are dropped without an error, as is one past 64 bits. 4294967296 is kept, so
  // phoneme ids are wider than the 32-bit grapheme ids.
  EXPECT_EQ(model.idToPhoneme(), (G2PModel::PhonemeMap{{7, "seven again"},
                                                       {10, "A"},
                                                       {21, "E"},
                                                       {-3, "minus three"},
                                                       {4294967296LL, "past 32 bits"},
                                                       {INT64_MIN, "lowest"}}));
  // Values that are not integers leave the defaults; unk is replaced.
  EXPECT_EQ(model.specialIds(), (G2PModel::SpecialIds{1, 2, 5}));
  EXPECT_EQ(model.inputIds("\u00e9a"), (std::vector<std::int32_t>{1, 21, 10, 2}));
  // The two-character key "ab" was dropped, so the b has no entry and is sent as the replaced unk
  // id 5.
  EXPECT_EQ(model.inputIds("e\u0301ab"), (std::vector<std::int32_t>{1, 21, 10, 5, 2}));
  EXPECT_EQ(model.phonemize("e\u0301a"), (std::vector<std::string>{"E", "A"}));
}

// Loading is all or nothing: one bad value rejects the whole vocabulary, even under a key that
// would have been skipped. A special id that is text or a fraction keeps its default, but an
// integer out of range is an error. Cut to 32 bits, 4294967298 would become 2 and pass for the
// usual end id.
TEST_F(G2PModelTest, VocabulariesOfTheWrongShapeStoreNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no id_to_phoneme", R"({"grapheme_to_id": {"a": 10}})"},
      {"no grapheme_to_id", R"({"id_to_phoneme": {"10": "a"}})"},
      {"top level an array", R"([{"grapheme_to_id": {}, "id_to_phoneme": {}}])"},
      {"grapheme_to_id an array", R"({"grapheme_to_id": [10], "id_to_phoneme": {}})"},
      {"a grapheme id as text", R"({"grapheme_to_id": {"a": "10"}, "id_to_phoneme": {}})"},
      {"a fractional grapheme id", R"({"grapheme_to_id": {"a": 1.5}, "id_to_phoneme": {}})"},
      {"a grapheme id past 32 bits", R"({"grapheme_to_id": {"a": 2147483648}, "id_to_phoneme": {}})"},
      {"a grapheme id below 32 bits", R"({"grapheme_to_id": {"a": -2147483649}, "id_to_phoneme": {}})"},
      {"a skipped key's id past 32 bits", R"({"grapheme_to_id": {"ab": 4294967296}, "id_to_phoneme": {}})"},
      {"a phoneme as a number", R"({"grapheme_to_id": {"a": 10}, "id_to_phoneme": {"10": 4}})"},
      {"a special id past 32 bits", R"({"grapheme_to_id": {}, "id_to_phoneme": {}, "eos_token_id": 4294967298})"},
      {"a special id past 64 bits",
       R"({"grapheme_to_id": {}, "id_to_phoneme": {}, "bos_token_id": 18446744073709551615})"},
  };
  for (const auto& [name, text] : cases) {
    ScratchModels models;
    models.linkEnglishNetworks().writeVocabulary(text);
    G2PModel model(models.models(), environmentWithCI(false));
    const auto error = g2pErrorOf([&] { model.phonemize("a"); });
    ASSERT_TRUE(error) << name;
    EXPECT_EQ(error->kind(), EnglishErrorKind::vocabLoadFailed) << name;
    EXPECT_EQ(error->message(), "invalid JSON structure") << name;
    // Neither map may be left half filled, since a map that is present marks the vocabulary as
    // loaded for later calls.
    EXPECT_FALSE(model.graphemeToId()) << name;
    EXPECT_FALSE(model.idToPhoneme()) << name;
    // The networks are linked and could load, so this shows that the vocabulary is read before
    // them.
    EXPECT_FALSE(model.networksLoaded()) << name;
  }
  // The largest 32-bit ids are fine.
  ScratchModels edge;
  edge.linkEnglishNetworks().writeVocabulary(
      R"({"grapheme_to_id": {"a": 2147483647, "b": -2147483648}, "id_to_phoneme": {}, "unk_token_id": 2147483647})");
  G2PModel model(edge.models(), environmentWithCI(false));
  model.loadIfNeeded();
  EXPECT_EQ(model.inputIds("ab"), (std::vector<std::int32_t>{1, 2147483647, -2147483648, 2}));
}

// A missing file is the model's own error with the full path. Broken JSON and an unreadable file
// keep the exception types of the parser and the platform, so callers cannot rely on catching
// G2PModelError alone.
TEST_F(G2PModelTest, UnreadableVocabulariesPassTheirOwnErrorsOn) {
  ScratchModels missing;
  missing.linkEnglishNetworks();
  G2PModel withoutFile(missing.models(), environmentWithCI(false));
  const auto error = g2pErrorOf([&] { withoutFile.loadIfNeeded(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "g2p_vocab.json not found at " + (missing.kokoro() / "g2p_vocab.json").string());

  ScratchModels broken;
  broken.linkEnglishNetworks().writeVocabulary(R"({"grapheme_to_id": {"a": 1},)");
  G2PModel notJson(broken.models(), environmentWithCI(false));
  EXPECT_THROW(notJson.loadIfNeeded(), nlohmann::json::parse_error);

  ScratchModels folder;
  folder.linkEnglishNetworks();
  // A folder with the vocabulary's name exists but cannot be read as a file, which separates the
  // read failure from the missing-file case.
  fs::create_directory(folder.kokoro() / "g2p_vocab.json");
  G2PModel unreadable(folder.models(), environmentWithCI(false));
  EXPECT_THROW(unreadable.loadIfNeeded(), platform::PlatformError);
}

TEST_F(G2PModelTest, MissingNetworksGiveNoneUnderCIAndAnErrorOtherwise) {
  ScratchModels models;
  models.copyVocabulary();
  // The same folder is used with and without CI, so the environment alone decides between nullopt
  // and an exception.
  G2PModel inCI(models.models(), environmentWithCI(true));
  EXPECT_EQ(inCI.phonemize("hello"), std::nullopt);
  EXPECT_EQ(messagesWith("G2P unavailable in CI"),
            std::vector<std::string>{"G2P unavailable in CI, returning nil for word: hello"});
  // Stops the test here if nothing was logged, because back() on an empty list is undefined.
  ASSERT_FALSE(sink_->entries().empty());
  EXPECT_EQ(sink_->entries().back().type, platform::log::LogType::error) << "a warning";
  EXPECT_EQ(sink_->entries().back().subsystem, "com.dezerezizi.tts");
  EXPECT_EQ(sink_->entries().back().category, "G2PModel");

  G2PModel outsideCI(models.models(), environmentWithCI(false));
  const auto error = g2pErrorOf([&] { outsideCI.phonemize("hello"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), EnglishErrorKind::modelLoadFailed);
  EXPECT_EQ(error->localizedDescription(), "Failed to load G2P CoreML model: G2PEncoder.mlmodelc not found at " +
                                               (models.kokoro() / "G2PEncoder.mlmodelc").string());
  // The vocabulary stayed; the next call loads again and now finds the networks.
  EXPECT_TRUE(outsideCI.graphemeToId());
  EXPECT_FALSE(outsideCI.networksLoaded());
  // With the encoder alone in place the error moves on to the decoder, so the encoder is looked
  // for first.
  models.linkNetworks("scripted/copy", {"G2PEncoder.mlmodelc"});
  EXPECT_EQ(g2pErrorOf([&] { outsideCI.phonemize("hello"); })->message(),
            "G2PDecoder.mlmodelc not found at " + (models.kokoro() / "G2PDecoder.mlmodelc").string());
  models.linkNetworks("scripted/copy", {"G2PDecoder.mlmodelc"});
  // The same object recovers once both networks exist: a failed load is not remembered.
  EXPECT_EQ(outsideCI.phonemize("hello"), copyPhonemesOf("hello"));
  EXPECT_TRUE(outsideCI.networksLoaded());
}

// Faults found while predicting or reading the vocabulary arrive as G2PModelError with a kind. A
// damaged graph fails inside the network loader and keeps that loader's ModelError.
TEST_F(G2PModelTest, BrokenPacksFailAsTheirFaultSaysAndNeverAnswerThePoison) {
  struct Case {
    std::string profile;
    std::optional<EnglishErrorKind> kind;  // none: the network loader's own error
  };
  const std::vector<Case> cases = {
      {"broken/encoder-no-output", EnglishErrorKind::encoderPredictionFailed},
      {"broken/decoder-no-logits", EnglishErrorKind::decoderPredictionFailed},
      {"broken/logits-rank-2", EnglishErrorKind::decoderPredictionFailed},
      {"broken/logits-short", EnglishErrorKind::decoderPredictionFailed},
      {"broken/vocab-key-missing", EnglishErrorKind::vocabLoadFailed},
      {"broken/vocab-id-past-32-bits", EnglishErrorKind::vocabLoadFailed},
      {"broken/damaged-graph", std::nullopt},
  };
  for (const auto& c : cases) {
    G2PModel model(g2pProfile(c.profile), environmentWithCI(false));
    if (c.kind) {
      // The kind is checked rather than just the throw, because a wrong stage reporting the fault
      // would otherwise go unnoticed.
      const auto error = g2pErrorOf([&] { model.phonemize("abc"); });
      ASSERT_TRUE(error) << c.profile;
      EXPECT_EQ(error->kind(), *c.kind) << c.profile;
    } else {
      EXPECT_THROW(model.phonemize("abc"), platform::ml::ModelError) << c.profile;
      // A damaged network is a load failure, which CI turns into no pronunciation.
      G2PModel inCI(g2pProfile(c.profile), environmentWithCI(true));
      EXPECT_EQ(inCI.phonemize("abc"), std::nullopt);
    }
  }
}

// bestNextId(logits, m) takes shape 1 x at least m x V and returns the index of the largest score
// in row m - 1, or nullopt for a shape it cannot read. That row belongs to the latest of the m
// positions decoded so far.
TEST(G2PModelLogits, ShapesOtherThanOneByAtLeastMByVFail) {
  namespace ml = platform::ml;
  // The values are copied in flat order with the last dimension running fastest, so their number
  // has to equal the product of the shape.
  const auto array = [](ml::Shape shape, std::vector<float> values) {
    ml::MultiArray a(std::move(shape), ml::MultiArrayDataType::float32);
    std::copy(values.begin(), values.end(), a.data<float>());
    return a;
  };
  // Row 1 is {1, 5, 5}: the tie goes to index 1, and the larger 9s of row 0 play no part.
  EXPECT_EQ(g2p_detail::bestNextId(array({1, 2, 3}, {9, 9, 9, 1, 5, 5}), 2), 1) << "row m - 1, first of equals";
  // Three rows but m = 2, so row 1, {7, 2}, is read and the last row is ignored.
  EXPECT_EQ(g2p_detail::bestNextId(array({1, 3, 2}, {0, 1, 7, 2, 0, 0}), 2), 0);
  EXPECT_EQ(g2p_detail::bestNextId(array({1, 2, 0}, {}), 2), 0) << "V = 0 gives id 0";
  // Comparisons with NaN are false, so a search that began with element 0 as its best would stay
  // there and answer 0.
  EXPECT_EQ(g2p_detail::bestNextId(array({1, 1, 2}, {NAN, -1}), 1), 1) << "NaN never wins";
  EXPECT_EQ(g2p_detail::bestNextId(array({2, 3}, {0, 1, 2, 3, 4, 5}), 2), std::nullopt) << "rank 2";
  EXPECT_EQ(g2p_detail::bestNextId(array({1, 1, 3}, {0, 1, 2}), 2), std::nullopt) << "second extent below m";
  EXPECT_EQ(g2p_detail::bestNextId(array({0, 2, 3}, {}), 2), std::nullopt) << "no first row";
  EXPECT_EQ(g2p_detail::bestNextId(array({}, {4}), 1), std::nullopt) << "no dimensions";
  // Other element types are read through their values.
  ml::MultiArray wide({1, 1, 3}, ml::MultiArrayDataType::float64);
  // Sets the third score by flat index. Reading these 64-bit elements as 32-bit floats would give
  // other numbers.
  wide.setValue(std::int64_t{2}, 3.0);
  EXPECT_EQ(g2p_detail::bestNextId(wide, 1), 2);
}

// Models are shared by resolved folder, and the table does not own them: a model lives as long as
// some caller holds it.
TEST(G2PModelShared, OneModelPerFolderWhileItLives) {
  const fs::path defaultModels = TtsCacheDirectory::baseDirectory() / "Models";
  // The folder has to exist for its path to be resolved fully, and the spellings below depend on
  // that.
  fs::create_directories(defaultModels);
  auto first = G2PModel::shared(std::nullopt);
  // A dot and a trailing slash name the same folder, so this request finds the model made for the
  // default one.
  auto same = G2PModel::shared(defaultModels / "." / "");
  EXPECT_EQ(first.get(), same.get());
  EXPECT_EQ(G2PModel::shared(defaultModels / "kokoro" / ".."), first);
  EXPECT_FALSE(first->modelsDirectory()) << "made with the folder it was asked for, not the key";
  const auto other = G2PModel::shared(defaultModels / "elsewhere");
  EXPECT_NE(other.get(), first.get());
  // A weak pointer watches the model without keeping it alive. Both strong pointers have to go
  // before it can expire.
  std::weak_ptr<G2PModel> watch = first;
  first.reset();
  same.reset();
  EXPECT_TRUE(watch.expired()) << "the table holds no model alive";
  auto fresh = G2PModel::shared(std::nullopt);
  EXPECT_FALSE(fresh->graphemeToId()) << "a new, unloaded model";
  EXPECT_EQ(G2PModel::shared(defaultModels), fresh);
}

TEST(G2PModelShared, CacheKeysResolveLinksAndDotsWhereTheFolderExists) {
  auto scratch = platform::PrivateTempFolder::create("dezerezizi-g2p-key-");
  // The expected keys start from the canonical path because the temporary folder may itself lie
  // behind a link, and keys have links resolved. With a missing tail, the existing part is
  // resolved and the rest is appended: link/missing/deeper becomes real/missing/deeper.
  const fs::path real = fs::canonical(scratch.path()) / "real";
  fs::create_directories(real / "inner");
  fs::create_directory_symlink(real, scratch.path() / "link");
  struct Case {
    fs::path asked;
    fs::path key;
  };
  const std::vector<Case> cases = {
      {real, real},
      {real / "", real},
      {real / "." / "inner" / "..", real},
      {scratch.path() / "link", real},
      {scratch.path() / "link" / "inner", real / "inner"},
      {scratch.path() / "link" / "missing" / "deeper", real / "missing" / "deeper"},
  };
  for (const auto& c : cases) EXPECT_EQ(G2PModel::cacheKey(c.asked), c.key.string()) << c.asked;
  // No folder and the default folder spelled out share a key, which is what lets shared() return
  // one model for both.
  EXPECT_EQ(G2PModel::cacheKey(std::nullopt), G2PModel::cacheKey(TtsCacheDirectory::baseDirectory() / "Models"));
}

TEST_F(G2PModelTest, WithoutACacheRootTheKeyIsEmptyAndLoadingFails) {
  auto scratch = platform::PrivateTempFolder::create("dezerezizi-g2p-root-");
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // used as the cache root. No folder can be created below a regular file, which makes the default
  // location unavailable even to a privileged user.
  std::ofstream(scratch.path() / "file") << "x";
  platform::test::ScopedEnv cache("XDG_CACHE_HOME", (scratch.path() / "file").c_str());
  EXPECT_EQ(G2PModel::cacheKey(std::nullopt), "");
  G2PModel model(std::nullopt, environmentWithCI(false));
  EXPECT_THROW(model.phonemize("a"), platform::PlatformError);
  G2PModel inCI(std::nullopt, environmentWithCI(true));
  // CI also covers a failure to find the cache folder, not just missing networks.
  EXPECT_EQ(inCI.phonemize("a"), std::nullopt);
}

// What counts is whether a variable is present, not its value: CI set to an empty string still
// means CI.
TEST(G2PModelEnvironment, TheDefaultLookupReadsTheProcessEnvironment) {
  {
    platform::test::ScopedEnv set("DEZEREZIZI_TEST_VARIABLE", "");
    EXPECT_TRUE(processEnvironmentHas("DEZEREZIZI_TEST_VARIABLE")) << "the empty value counts";
  }
  EXPECT_FALSE(processEnvironmentHas("DEZEREZIZI_TEST_VARIABLE"));
  // Removes CI for this scope, so a run on a build server starts from the same state as a local
  // one.
  platform::test::ScopedEnv ci("CI", nullptr);
  ScratchModels empty;
  G2PModel model(empty.models());
  EXPECT_THROW(model.phonemize("a"), G2PModelError);
  platform::test::ScopedEnv ciSet("CI", "");
  // The same model object now answers nullopt, so the environment is asked at the time of the call
  // and not fixed at construction.
  EXPECT_EQ(model.phonemize("a"), std::nullopt);
}

}  // namespace
}  // namespace dezerezizi
