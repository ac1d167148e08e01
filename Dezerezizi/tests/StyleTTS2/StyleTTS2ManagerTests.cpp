// The StyleTTS2 manager over function models (StyleTTS2Doubles.h) with the
// English front end from a small lexicon and the copy G2P model, the
// reference recordings made by espeak-ng and sox; and the generated broken
// bundles through the real loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2Error.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2Manager.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2NoiseSource.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2TextCleaner.h"
#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/StyleTTS2/StyleTTS2Doubles.h"
#include "Dezerezizi/tests/Tts/G2PTestSupport.h"
#include "platform/foundation/Files/AtomicFile.h"

namespace dezerezizi::testing::styletts2_manager {
namespace {

using namespace styletts2test;
using Kind = StyleTTS2Error::Kind;
namespace T = StyleTTS2TextCleaner;

fs::path referenceSpeech() { return fs::path(STYLETTS2_FIXTURES_DIR) / "reference-speech.wav"; }

// Runs the call and returns the StyleTTS2Error it throws; other exceptions pass through. If
// nothing is thrown the failure is recorded first, because the error returned then is only a
// filler and could equal the kind a caller expects.
template <class F>
StyleTTS2Error styleErrorOf(F&& call) {
  try {
    call();
  } catch (const StyleTTS2Error& error) {
    return error;
  }
  ADD_FAILURE() << "no StyleTTS2Error";
  return StyleTTS2Error::notInitialized();
}

// The doubles keep every input as floats. Token ids are far below the range where a float loses
// whole numbers, so turning them back is exact.
std::vector<std::int32_t> floatsToIds(const std::vector<float>& values) {
  return {values.begin(), values.end()};
}

// The copy model's phonemes of a word, joined.
std::string copied(const std::string& word) {
  std::string out;
  for (const auto& piece : copyPhonemesOf(word)) out += piece;
  return out;
}

// The doubles and the list of references belong to the fixture and are therefore still alive when
// a manager made in a test body is destroyed.
class StyleTTS2ManagerTest : public HubFixture {
 protected:
  // An override replaces the base's set-up, so that one has to be called by hand, before the root
  // is filled.
  void SetUp() override {
    HubFixture::SetUp();
    StyleTTS2Doubles::makeCache(root_);
  }
  // Gives a manager that is not yet initialized, so each test can first choose which front end
  // files exist. The observer notes every reference file reported to it, which lets a test count
  // how often a recording was read.
  std::unique_ptr<StyleTTS2Manager> manager() {
    auto made = std::make_unique<StyleTTS2Manager>(root_, ComputeUnits::cpuOnly, doubles_.loader());
    made->setReferenceAudioObserver([this](const fs::path& file) { references_.push_back(file); });
    return made;
  }
  // Filtering by category keeps the lines of other classes out, so the tests can address the
  // manager's lines by index.
  std::vector<std::string> managerLines() const {
    std::vector<std::string> out;
    for (const auto& entry : sink_->entries()) {
      if (entry.category == "StyleTTS2Manager") out.push_back(entry.message);
    }
    return out;
  }
  // Each text encoder call's ids.
  std::vector<std::vector<std::int32_t>> encoded() const {
    std::vector<std::vector<std::int32_t>> out;
    const auto calls = doubles_.calls();
    // A stage that was not run has no entry, and at() would throw for it; no calls give an empty
    // list instead.
    if (!calls.contains("text_encoder")) return out;
    for (const auto& call : calls.at("text_encoder")) out.push_back(floatsToIds(call.at("tokens").values));
    return out;
  }

  StyleTTS2Doubles doubles_;
  std::vector<fs::path> references_;
};

TEST_F(StyleTTS2ManagerTest, InitializeLoadsOnceAndCleanupStartsOver) {
  cacheEnglishFrontEnd(root_);
  auto engine = manager();
  const std::vector<std::int32_t> ids{0, 43, 44};
  // The same calls are used in three states: before initialize, after it, and after cleanup. They
  // reach the manager through a reference and so see its current state. The mel in the fourth call
  // is 80 values for one frame.
  const std::vector<std::function<void()>> entries = {
      [&] { engine->synthesize("hello", referenceSpeech(), 1); },
      [&] { engine->synthesizeIpa("h\u0259", referenceSpeech(), 1); },
      [&] { engine->synthesizeTokenIds(ids, referenceSpeech(), 1); },
      [&] { engine->synthesizeTokenIds(ids, std::vector<float>(80, 0.0f), 1, 1); },
      [&] { engine->referenceMel(referenceSpeech()); },
  };
  for (const auto& entry : entries) EXPECT_EQ(styleErrorOf(entry).kind(), Kind::notInitialized);
  EXPECT_FALSE(engine->isInitialized());

  engine->initialize();
  EXPECT_TRUE(engine->isInitialized());
  // Everything was already in the cache, so initializing must not touch the hub.
  EXPECT_TRUE(hub_.requests().empty());
  const auto lines = managerLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "StyleTTS2 phonemizer mirrors Kokoro: pronunciation lexicon-cache lookup first, BART G2P CoreML for OOV. "
            "Pass IPA directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");
  EXPECT_EQ(lines[1], "Loaded pronunciation lexicon cache: 2 lower entries, 0 case-sensitive entries");
  EXPECT_EQ(lines[2], "StyleTTS2 ready (compute units: cpuOnly)");
  for (const auto& entry : entries) EXPECT_NO_THROW(entry());

  // Holding the old store has two uses: its state can still be checked after cleanup, and its
  // address stays taken, so the comparison with the new store cannot be upset by a reused address.
  const auto store = engine->store();
  const auto loads = doubles_.loaded().size();
  engine->initialize();
  EXPECT_EQ(doubles_.loaded().size(), loads);
  EXPECT_EQ(engine->store(), store);

  engine->cleanup();
  EXPECT_FALSE(engine->isInitialized());
  EXPECT_EQ(engine->store(), nullptr);
  EXPECT_FALSE(store->isLoaded());
  for (const auto& entry : entries) EXPECT_EQ(styleErrorOf(entry).kind(), Kind::notInitialized);
  engine->initialize();
  // A full start loads eight models. The repeated initialize above added none, while the one after
  // cleanup loads all of them again into a new store.
  EXPECT_EQ(doubles_.loaded().size(), loads + 8);
  EXPECT_NE(engine->store(), store);

  // The factory function returns a manager that is already initialized, and it passes the compute
  // units on, as the log line shows.
  const auto made = StyleTTS2Manager::make(root_, ComputeUnits::all, doubles_.loader());
  EXPECT_TRUE(made->isInitialized());
  EXPECT_TRUE(logged("StyleTTS2 ready (compute units: all)"));
}

TEST_F(StyleTTS2ManagerTest, AFailureAfterTheModelsKeepsTheStoreAndTheNextInitializeReplacesIt) {
  // No Kokoro folder and nothing on the hub: the G2P download fails.
  auto engine = manager();
  // The models are loaded before the G2P files are fetched, so the failure comes at a point where
  // the store is already filled.
  const auto error = styleErrorOf([&] { engine->initialize(); });
  EXPECT_EQ(error.kind(), Kind::downloadFailed);
  EXPECT_EQ(error.message().rfind("kokoro G2P assets: ", 0), 0u) << error.message();
  EXPECT_FALSE(engine->isInitialized());
  // The store is kept although the manager does not count as initialized. Callers must go by
  // isInitialized(), not by whether there is a store.
  const auto kept = engine->store();
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->isLoaded());

  cacheEnglishFrontEnd(root_);
  engine->initialize();
  EXPECT_TRUE(engine->isInitialized());
  // The second attempt does not take up the kept store but builds its own.
  EXPECT_NE(engine->store(), kept);
}

TEST_F(StyleTTS2ManagerTest, ALexiconThatWillNotLoadLeavesTheG2PModel) {
  // The second argument becomes the lexicon's content, which cannot be read as one. Initializing
  // must still succeed, because the G2P model can pronounce every word alone.
  cacheEnglishFrontEnd(root_, "not a lexicon");
  auto engine = manager();
  engine->initialize();
  EXPECT_TRUE(engine->isInitialized());
  const auto lines = managerLines();
  ASSERT_EQ(lines.size(), 3u);
  // The failure line takes the place of the line with the entry counts, so there are still three
  // lines. The reason in the brackets is left unpinned; only the text around it is compared.
  EXPECT_EQ(lines[1].rfind("Lexicon cache load failed (", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("); falling back to G2P-only path"), std::string::npos) << lines[1];
  const auto errors = messagesAt(platform::log::LogType::error);
  EXPECT_NE(std::find(errors.begin(), errors.end(), lines[1]), errors.end());

  // "hello" is in no lexicon now: the copy model spells it.
  engine->synthesize("hello", referenceSpeech(), 1);
  EXPECT_EQ(encoded().back(), T::encode(copied("hello"), true));

  // Blank text: the lone pad.
  for (const char* blank : {"", "   "}) {
    // Without clearing, the calls of the earlier synthesis would be in the list that is compared
    // as a whole.
    doubles_.clearCalls();
    engine->synthesize(blank, referenceSpeech(), 1);
    EXPECT_EQ(encoded(), std::vector<std::vector<std::int32_t>>{{0}}) << '"' << blank << '"';
  }
}

TEST_F(StyleTTS2ManagerTest, LongTextIsPhonemizedOnceAndSpokenInChunksOfOneReference) {
  // Without a lexicon every word goes through the copy model, so the expected phonemes can be
  // built from the words themselves.
  cacheEnglishFrontEnd(root_, "not a lexicon");
  auto engine = manager();
  engine->initialize();
  // Words of 15 letters the copy model writes one phoneme character each.
  const std::string word = "abcdefghijklmno";
  std::string text255;
  for (int i = 0; i < 16; ++i) text255 += (i ? " " : "") + word;
  // 16 words of 15 letters and 15 blanks make 16 * 15 + 15 = 255, the longest text that is still
  // spoken in one piece.
  ASSERT_EQ(text255.size(), 255u);
  const std::string phonemes255 = [&] {
    std::string out;
    for (int i = 0; i < 16; ++i) out += (i ? " " : "") + copied(word);
    return out;
  }();
  // Counted in characters, not bytes, since a phoneme can take several bytes in UTF-8. The limit
  // on a chunk is also one of characters.
  ASSERT_EQ(ttstext::characters(phonemes255).size(), 255u);

  doubles_.clearCalls();
  references_.clear();
  engine->synthesize(text255, referenceSpeech(), 3);
  ASSERT_EQ(encoded().size(), 1u);
  EXPECT_EQ(encoded()[0], T::encode(phonemes255, true));
  EXPECT_EQ(references_.size(), 1u);

  // One more letter: cut after the last blank of the first 255 characters.
  doubles_.clearCalls();
  references_.clear();
  // Now there are 256 characters. The last blank within the first 255 lies before the final word,
  // so the first chunk is 15 words with 239 characters and the second is the 16 letters of the
  // last word. The blank between them belongs to neither.
  const auto samples = engine->synthesize(text255 + "p", referenceSpeech(), 3);
  const auto chunks = encoded();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], T::encode(phonemes255.substr(0, phonemes255.rfind(' ')), true));
  // Each chunk is encoded on its own and so starts with its own pad.
  EXPECT_EQ(chunks[1], T::encode(copied(word + "p"), true));
  EXPECT_EQ(references_, std::vector<fs::path>{referenceSpeech()});
  const auto calls = doubles_.calls();
  // The recording was read once, yet the reference encoder ran for both chunks, and on the same
  // mel.
  EXPECT_EQ(calls.at("ref_encoder").at(0).at("mel").values, calls.at("ref_encoder").at(1).at("mel").values);
  // Each chunk's samples back to back, 300 a frame less 50.
  std::size_t expected = 0;
  // The last axis of x_pre has two steps per frame, hence 150 samples a step: 4 steps are 2 frames
  // and give 600 - 50 = 550 samples. The 50 are taken off inside the loop because every chunk
  // loses them.
  for (const auto& call : calls.at("decoder_upsample")) expected += call.at("x_pre").shape[2] * 150 - 50;
  EXPECT_EQ(samples.size(), expected);
}

TEST_F(StyleTTS2ManagerTest, IpaAndIdsAreSpokenAsGiven) {
  cacheEnglishFrontEnd(root_);
  auto engine = manager();
  engine->initialize();

  engine->synthesizeIpa("h\u0259l\u02C8o\u028A", referenceSpeech(), 1);
  EXPECT_EQ(encoded().back(), T::encode("h\u0259l\u02C8o\u028A", true));
  // Not split: 300 characters are 301 ids, which no bucket holds.
  doubles_.clearCalls();
  // 150 + 1 + 149 characters are 300, and the pad makes 301 ids. The blank in the middle is a
  // place where ordinary text could be cut, so the error shows that IPA is not split.
  const auto tooLong = styleErrorOf([&] { engine->synthesizeIpa(std::string(150, 'a') + " " + std::string(149, 'b'), referenceSpeech(), 1); });
  EXPECT_EQ(tooLong.kind(), Kind::noBucketAvailable);
  EXPECT_EQ(tooLong.tokenCount(), 301);
  // The length is checked before the first stage runs, so a refused call costs no prediction.
  EXPECT_EQ(doubles_.predictions(), 0u);

  // Ids get no pad; an empty list is refused before any stage.
  engine->synthesizeTokenIds(std::vector<std::int32_t>{5, 6, 7}, referenceSpeech(), 1);
  EXPECT_EQ(encoded().back(), (std::vector<std::int32_t>{5, 6, 7}));
  doubles_.clearCalls();
  EXPECT_EQ(styleErrorOf([&] { engine->synthesizeTokenIds(std::vector<std::int32_t>{}, referenceSpeech(), 1); }).kind(),
            Kind::invalidTensorShape);
  EXPECT_EQ(doubles_.predictions(), 0u);

  // The seed and the mix reach the stages unchanged.
  doubles_.clearCalls();
  // The seed is 5; a share of 1 takes the acoustic half wholly from the prediction, and a share of
  // 0 takes the prosodic half wholly from the reference. Each half can then be recognized in the
  // stage that receives it.
  engine->synthesizeIpa("ab", referenceSpeech(), 5, 1.0f, 0.0f);
  const auto calls = doubles_.calls();
  // A separate source with the same seed must give the same 256 numbers, so the sampler's starting
  // noise is the first thing drawn from the seed.
  StyleTTS2NoiseSource noise(5);
  EXPECT_EQ(calls.at("fused_diffusion_sampler").at(0).at("noise_init").values, noise.gaussians(256));
  const auto reference = calls.at("fused_diffusion_sampler").at(0).at("features").values;
  const auto initial = calls.at("fused_diffusion_sampler").at(0).at("noise_init").values;
  std::vector<float> predicted(128);
  // The expected prediction is the reference style plus the starting noise, value by value. Its
  // first 128 values must arrive at the decoder unmixed.
  for (std::size_t i = 0; i < 128; ++i) predicted[i] = reference[i] + initial[i];
  EXPECT_EQ(calls.at("decoder_upsample").at(0).at("ref").values, predicted);
  // The prosodic half is the second 128 values of the reference style, and it goes to the duration
  // predictor.
  EXPECT_EQ(calls.at("duration_predictor").at(0).at("s").values,
            std::vector<float>(reference.begin() + 128, reference.end()));
}

TEST_F(StyleTTS2ManagerTest, ReferenceRecordingsAreReadAt24kHzOrRefused) {
  cacheEnglishFrontEnd(root_);
  auto engine = manager();
  engine->initialize();
  const auto mel = engine->referenceMel(referenceSpeech());
  const AudioConverter converter(24000, AudioConverter::ResamplerQuality::balanced);
  const auto direct = StyleTTS2MelExtractor().extract(converter.resampleAudioFile(referenceSpeech()));
  // 48000 samples / 300 = 160 hops, and centring adds one frame.
  EXPECT_EQ(mel.frames, 161);  // 2 s at 24 kHz, hop 300, centred
  // Both ways use the same converter settings and the same extractor, so the values must agree
  // exactly.
  EXPECT_EQ(mel.mel, direct.mel);

  // A mel made earlier speaks as the file does; a short one is refused.
  const std::vector<std::int32_t> ids{0, 43, 44};
  doubles_.clearCalls();
  // Equal samples need the same seed on both sides, here 4; neither call may depend on what the
  // other one left behind.
  EXPECT_EQ(engine->synthesizeTokenIds(ids, mel.mel, mel.frames, 4), engine->synthesizeTokenIds(ids, referenceSpeech(), 4));
  // Three frames of 80 bands need 240 values, and this is one short.
  const auto shortMel = styleErrorOf([&] { engine->synthesizeTokenIds(ids, std::vector<float>(239, 0.0f), 3, 4); });
  EXPECT_EQ(shortMel.localizedDescription(),
            "StyleTTS2 ref_encoder tensor shape mismatch: expected [1, 1, 80, 3], got count=239");

  const fs::path text = temp_.path() / "not-audio.wav";
  platform::files::writeFileAtomically(text, "this is not a recording");
  for (const fs::path& bad : {temp_.path() / "missing.wav", text}) {
    // The expected text is taken from the converter itself, so the test demands that the manager
    // passes the reader's message on unchanged without fixing its wording.
    std::string readerText;
    try {
      converter.resampleAudioFile(bad);
    } catch (const std::exception& e) {
      readerText = e.what();
    }
    // An empty text would mean that the converter accepted the file, and the comparisons below
    // would then prove nothing.
    ASSERT_FALSE(readerText.empty()) << bad;
    // These are the four ways in that take a file, and all must turn the reader's exception into
    // the same kind of error.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { engine->synthesizeIpa("ab", bad, 1); }, [&] { engine->synthesize("hello", bad, 1); },
             [&] { engine->synthesizeTokenIds(ids, bad, 1); }, [&] { engine->referenceMel(bad); }}) {
      const auto error = styleErrorOf(call);
      EXPECT_EQ(error.kind(), Kind::unsupportedReferenceAudio) << bad;
      EXPECT_EQ(error.message(), readerText) << bad;
    }
  }
}

// The generated broken bundles, each in place of its scripted one, through
// the real loader.
class StyleTTS2BrokenModels : public LogCapture {
 protected:
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("styletts2-broken-");
};

// The "off-by-one" cases fail because their count does not divide by the fixed side: 6 * 8 = 48
// but 49 arrive, and 57 * 8 = 456 but 457 arrive. No whole number can then stand for the free
// dimension.
TEST_F(StyleTTS2BrokenModels, ModelsThatBreakTheContractsAreRefused) {
  const fs::path scripted = fs::path(STYLETTS2_MODELS_DIR) / "scripted" / "hub" / "StyleTTS-2-coreml" / "iteration_3" / "compiled";
  const fs::path broken = fs::path(STYLETTS2_MODELS_DIR) / "broken";
  const struct {
    const char* folder;
    const char* bundle;
    std::int64_t tokens;
    const char* description;
  } cases[] = {
      {"bert-without-embedding", "bert_fp16", 6, "StyleTTS2 bert inference failed: expected 2 outputs, got 1"},
      {"bert-without-projection", "bert_fp16", 6, "StyleTTS2 bert inference failed: expected 2 outputs, got 1"},
      {"duration-three-outputs", "duration_predictor_fp16", 6,
       "StyleTTS2 duration_predictor inference failed: expected 2 outputs, got 3"},
      {"duration-without-d", "duration_predictor_fp16", 6,
       "StyleTTS2 duration_predictor inference failed: expected 2 outputs, got 1"},
      {"duration-without-duration", "duration_predictor_fp16", 6,
       "StyleTTS2 duration_predictor inference failed: expected 2 outputs, got 1"},
      {"f0-without-F0_pred", "fused_f0n_har_source", 6,
       "StyleTTS2 fused_f0n_har_source inference failed: expected 3 outputs, got 2"},
      {"f0-without-N_pred", "fused_f0n_har_source", 6,
       "StyleTTS2 fused_f0n_har_source inference failed: expected 3 outputs, got 2"},
      {"f0-without-har_source", "fused_f0n_har_source", 6,
       "StyleTTS2 fused_f0n_har_source inference failed: expected 3 outputs, got 2"},
      {"projection-57-at-64", "bert_fp16_t64", 60,
       "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 64], got [1, 512, 57]"},
      {"text-features-off-by-one", "text_encoder_fp16", 6,
       "StyleTTS2 text_encoder tensor shape mismatch: expected [1, C, 6], got count=49"},
      {"embedding-off-by-one", "bert_fp16", 6, "StyleTTS2 bert tensor shape mismatch: expected [1, 57, D], got count=457"},
      {"prosody-off-by-one", "duration_predictor_fp16", 6,
       "StyleTTS2 duration_predictor tensor shape mismatch: expected [1, 6, C], got count=49"},
      {"style-255", "ref_encoder_fp16", 6, "StyleTTS2 ref_encoder tensor shape mismatch: expected [1, 256], got count=255"},
  };
  const std::vector<float> mel(80 * 4, 0.5f);
  for (const auto& c : cases) {
    // Each case gets its own root, so a bundle swapped in for one case cannot show up in the next.
    const fs::path root = temp_.path() / c.folder;
    fs::create_directories(root);
    fs::copy(scripted, root / "styletts2", fs::copy_options::recursive);
    const std::string bundle = std::string(c.bundle) + ".mlmodelc";
    // The scripted bundle has to go first: a recursive copy without an overwrite option fails on
    // files that exist, and merging would leave parts of the old bundle in the new one.
    fs::remove_all(root / "styletts2" / bundle);
    fs::copy(broken / c.folder / bundle, root / "styletts2" / bundle, fs::copy_options::recursive);
    auto store = std::make_shared<StyleTTS2ModelStore>(root, ComputeUnits::cpuOnly);
    // Loading has to succeed even with the broken bundle, since an exception here is outside the
    // check and fails the test. The fault must surface in synthesize, where the outputs are looked
    // at.
    store->loadIfNeeded();
    const StyleTTS2Synthesizer synthesizer(store);
    // The number of ids decides which size of a model is used: the case that replaces the bundle
    // ending in t64 needs 60 ids to reach it, while the others use 6.
    std::vector<std::int32_t> ids(static_cast<std::size_t>(c.tokens), 43);
    const auto error = styleErrorOf([&] { synthesizer.synthesize(ids, mel, 4, 1); });
    EXPECT_EQ(error.localizedDescription(), c.description) << c.folder;
  }
}

}  // namespace
}  // namespace dezerezizi::testing::styletts2_manager
