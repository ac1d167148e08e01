// The Paradee manager: voices per version, sentences and pieces, the two
// front ends and their failures, seeds per piece position, clean-up and
// cancellation; models from generated folders on the local hub.
#include <gtest/gtest.h>

#include <limits>

#include "Dezerezizi/Kokoro/KokoroAneVocab.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/Paradee/ParadeeManager.h"
#include "Dezerezizi/Paradee/ParadeeSynthesizer.h"
#include "Dezerezizi/Paradee/models/ParadeeToneModels.h"
#include "Dezerezizi/tests/Paradee/ParadeeSpeechSupport.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using paradee_test::paradeeErrorOf;
using platform::ml::ComputeUnits;

constexpr ParadeeVoice kEnglish[] = {ParadeeVoice::afHeart, ParadeeVoice::bfIsabella, ParadeeVoice::amPuck,
                                     ParadeeVoice::bmFable};

// Voices are checked here on managers that were never initialized and whose base folder does not
// exist, so both the list and the refusal must depend on the version alone.
TEST(ParadeeManagerVoices, EachVersionOffersItsVoicesAndRefusesTheOthers) {
  using V = ParadeeVoice;
  // The comparison below is between vectors, so the order of the voices counts as well as the set.
  // That order matters elsewhere too: the probe tests expect bmFable as position 3 and hmOmega as
  // position 5, counted from zero in these lists.
  const std::pair<ParadeeVersion, std::vector<V>> table[] = {
      {ParadeeVersion::v10, {V::afHeart}},
      {ParadeeVersion::v12, {V::afHeart, V::bfIsabella, V::amPuck, V::bmFable}},
      {ParadeeVersion::v13,
       {V::afHeart, V::bfIsabella, V::amPuck, V::bmFable, V::hfAlpha, V::hmOmega, V::ffSiwis, V::emAlex}}};
  for (const auto& [version, offered] : table) {
    ParadeeManager manager(version, ParadeeVariant::int8, fs::path("/nonexistent"), ComputeUnits::cpuOnly);
    const auto voices = manager.availableVoices();
    EXPECT_EQ(std::vector<V>(voices.begin(), voices.end()), offered);
    for (const V voice : allParadeeVoices) {
      const bool known = std::find(offered.begin(), offered.end(), voice) != offered.end();
      if (known) {
        EXPECT_NO_THROW(manager.validateVoice(voice));
      } else {
        EXPECT_EQ(paradeeErrorOf([&] { manager.validateVoice(voice); }),
                  ParadeeError::unsupportedVoice(std::string(rawValue(voice)), std::string(rawValue(version))));
      }
    }
  }
  // This manager has no models loaded, yet the error is about the voice. The voice is therefore
  // checked before the models are asked for; the other order would give notInitialized here.
  ParadeeManager v10(ParadeeVersion::v10, ParadeeVariant::fp32, fs::path("/nonexistent"), ComputeUnits::cpuOnly);
  EXPECT_EQ(paradeeErrorOf([&] { v10.synthesize("Hello.", ParadeeVoice::bfIsabella, 1, 1); }).localizedDescription(),
            "Paradee 1.0 has no voice bf_isabella; its voices are af_heart.");
  EXPECT_EQ(ParadeeManager::sampleRate, 24000);
}

// A stop ends a sentence when a blank or the end of the text follows it, so "3.5" and "now.Later"
// stay whole. A line break ends one without any stop, and a danda ends one even when the next word
// follows directly. Abbreviations get no special treatment: "Dr." becomes a sentence of its own.
// Blanks around a sentence are trimmed, and a stretch of nothing but blanks yields no sentence
// rather than an empty one.
TEST(ParadeeManagerSentences, SplitAtStopsBeforeBlanksLineBreaksAndDandas) {
  struct Case {
    std::string text;
    std::vector<std::string> sentences;
  };
  const Case cases[] = {
      {"One. Two", {"One.", "Two"}},
      {"Pi is 3.5 now.Later", {"Pi is 3.5 now.Later"}},
      {"Line one\nline two\r\n\n  three", {"Line one", "line two", "three"}},
      {"no stop\u2028next", {"no stop", "next"}},
      {"\u092F\u0939 \u0939\u0948\u0964\u0935\u0939", {"\u092F\u0939 \u0939\u0948\u0964", "\u0935\u0939"}},
      {"\u090F\u0915\u0965 \u0926\u094B", {"\u090F\u0915\u0965", "\u0926\u094B"}},
      {"Dr. X arrived!  Yes? Wait\u2026 ok", {"Dr.", "X arrived!", "Yes?", "Wait\u2026", "ok"}},
      {"\t Tabs\u3000and spaces \t", {"Tabs\u3000and spaces"}},
      {"   \n \n\t ", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParadeeManager::splitSentences(c.text), c.sentences) << c.text;
}

// With no blank to cut at, the window is used in full: 1200 scalars give 510, 510 and 180.
TEST(ParadeeManagerPieces, CutScalarsIntoPiecesOfAtMost510) {
  std::string unbroken;
  // This letter takes two bytes in UTF-8, so a limit counted in bytes would cut after 255 letters
  // and give five pieces instead of three.
  for (int i = 0; i < 1200; ++i) unbroken += "\u0259";
  const auto pieces = ParadeeManager::splitPhonemes(unbroken);
  ASSERT_EQ(pieces.size(), 3u);
  const std::size_t bytes = std::string("\u0259").size();
  EXPECT_EQ(pieces[0].size(), 510 * bytes);
  EXPECT_EQ(pieces[1].size(), 510 * bytes);
  EXPECT_EQ(pieces[2].size(), 180 * bytes);
  // A base letter and its combining mark are two scalars: a cut may fall
  // between them, after the last blank of the window where there is one.
  std::string marked;
  // 300 pairs are 600 scalars, which need two pieces. Counted as 300 visible letters they would
  // fit into one, so the result tells the two ways of counting apart.
  for (int i = 0; i < 300; ++i) marked += "a\u0303";
  EXPECT_EQ(ParadeeManager::splitPhonemes(marked).size(), 2u);
  // Blanks and commas are places where a long text may be cut, not separators: a text within the
  // limit comes back whole.
  EXPECT_EQ(ParadeeManager::splitPhonemes("ab cd, ef"), std::vector<std::string>{"ab cd, ef"});
  EXPECT_TRUE(ParadeeManager::splitPhonemes("").empty());
  EXPECT_TRUE(ParadeeManager::splitPhonemes("  \n ").empty());
}

// Managers made here share root_, the folder the install helpers fill and the hub downloads into.
// Making one loads nothing; a test has to install or publish its models first and then call
// initialize.
class ParadeeManagerTest : public paradee_test::ParadeeHub {
 protected:
  std::unique_ptr<ParadeeManager> manager(ParadeeVersion version, ParadeeVariant variant = ParadeeVariant::fp32) {
    return std::make_unique<ParadeeManager>(version, variant, root_, ComputeUnits::cpuOnly);
  }
  // The probe models as the folder of a version.
  void installProbe(ParadeeVersion version, bool voice) {
    // The folder is that of the fp32 variant whatever the test wants, which matches the default
    // variant of manager(). An int8 manager would not find these models.
    copyFolder(paradee_test::probeFolder(voice), root_ / std::string(repo(ParadeeVariant::fp32, version).folderName()));
  }
  std::int32_t idOf(const std::string& symbol) const {
    // The result of the lookup is dereferenced unchecked, so the symbol must be in the probe
    // vocabulary.
    return *KokoroAneVocab::load(paradee_test::probeFolder() / "vocab.json").id(symbol);
  }
};

// The empty list means no English voice is wanted, so the Kokoro files are left alone. The G2P of
// version 1.3 is loaded all the same, since it does not hang on the voices named.
TEST_F(ParadeeManagerTest, AnEmptyVoiceSetLoadsTheModelsAndSkipsTheEnglishFrontEnd) {
  publishParadee();
  auto paradee = manager(ParadeeVersion::v13);
  EXPECT_FALSE(paradee->isAvailable());
  paradee->initialize(std::vector<ParadeeVoice>{});
  EXPECT_TRUE(paradee->isAvailable());
  EXPECT_NE(paradee->store().g2p(), nullptr);
  EXPECT_FALSE(paradee->englishFrontendReady());
  EXPECT_FALSE(fs::exists(root_ / "kokoro"));
  // An attempt that failed would leave no folder behind but would still show up among the
  // requests, so both are checked.
  for (const auto& request : hub_.requests()) EXPECT_EQ(request.path.find("kokoro"), std::string::npos) << request.path;
}

TEST_F(ParadeeManagerTest, AVersion13ManagerWithoutItsG2PPhonemizesNothing) {
  installTone(ParadeeVersion::v13, ParadeeVariant::fp32);
  installG2P();
  const fs::path data = root_ / "paradee-8m-coreml" / "v1.3" / "g2p" / "paradee_g2p.json";
  fs::remove(data);
  // The link makes the file look present while it cannot be read. The load then fails on this file
  // instead of going to the hub for it, which has nothing published in this test.
  fs::create_symlink(root_ / "nowhere.json", data);
  auto paradee = manager(ParadeeVersion::v13);
  EXPECT_EQ(paradeeErrorOf([&] { paradee->initialize(std::vector<ParadeeVoice>{ParadeeVoice::ffSiwis}); }),
            ParadeeError::modelFileNotFound("paradee_g2p.json"));
  // The vocabulary is there, so the synthesis models loaded first and the failure lies in the G2P
  // step alone. What was loaded stays loaded after initialize throws.
  EXPECT_NE(paradee->store().vocab(), nullptr);
  // The English voices are refused as well, although their front end does not use this G2P: a
  // manager whose initialize failed half-way counts as not initialized for all voices.
  for (const ParadeeVoice voice : allParadeeVoices) {
    EXPECT_EQ(paradeeErrorOf([&] { paradee->phonemize("Bonjour le monde", voice); }).kind(),
              ParadeeError::Kind::notInitialized)
        << rawValue(voice);
  }
}

TEST_F(ParadeeManagerTest, EnglishFlapsAndGlottalStopsComeOutAsCapitalAndSmallT) {
  publishParadee();
  publishKokoro();
  // The two entries hold the sounds under test, a flap in "butter" and a glottal stop in "button".
  // Coming from the lexicon, they do not depend on what a model would predict for these words.
  hub_.addFile(paradee_test::kokoroRepo, "main", "us_lexicon_cache.json",
               "{\"lower\":{\"butter\":[\"b\",\"a\",\"\u027E\",\"\u0259\"],\"button\":[\"b\",\"a\",\"\u0294\",\"n\"]},"
               "\"caseSensitive\":{}}");
  auto paradee = manager(ParadeeVersion::v12);
  paradee->initialize(std::vector<ParadeeVoice>{ParadeeVoice::amPuck});
  EXPECT_TRUE(paradee->englishFrontendReady());
  const std::string phonemes = paradee->phonemize("butter button", ParadeeVoice::amPuck);
  // The flap turns into a capital T and the glottal stop into a small t, so the entry b, a, flap,
  // schwa reads "baT" plus schwa, and b, a, glottal stop, n reads "batn".
  EXPECT_NE(phonemes.find("baT\u0259"), std::string::npos) << phonemes;
  EXPECT_NE(phonemes.find("batn"), std::string::npos) << phonemes;
  EXPECT_EQ(phonemes.find("\u027E"), std::string::npos);
  EXPECT_EQ(phonemes.find("\u0294"), std::string::npos);
  EXPECT_TRUE(paradee->hasEnglishPhonemizer(false));
}

TEST_F(ParadeeManagerTest, OfflineWithoutALexiconEnglishStillPhonemizesAndTriesTheLexiconEveryTime) {
  // Models and English G2P are put on disk by hand because offline mode, set next, rules out
  // fetching them. The lexicon is the one part left out.
  installTone(ParadeeVersion::v12, ParadeeVariant::fp32);
  installEnglishG2P();
  ModelHub::setOfflineMode(true);
  auto paradee = manager(ParadeeVersion::v12);
  paradee->initialize(std::vector<ParadeeVoice>{ParadeeVoice::bmFable});
  const std::string first = paradee->phonemize("zebra", ParadeeVoice::bmFable);
  EXPECT_FALSE(first.empty());
  // The call above succeeded, yet no phonemizer is kept. One made without the lexicon serves its
  // call and is dropped, so that a later call can still pick the lexicon up.
  EXPECT_FALSE(paradee->hasEnglishPhonemizer(true));
  // The lexicon downloader's own warning, once per attempt.
  const auto attempts = [&] {
    std::size_t count = 0;
    for (const std::string& message : loggedMessages()) {
      // The comparison adds 1 for a message that starts with this text and 0 for others.
      count += message.rfind("English lexicon cache unavailable (", 0) == 0;
    }
    return count;
  };
  // Initialize may have tried the lexicon too, so the count so far is only bounded from below.
  // From here on one more call must add exactly one attempt.
  const std::size_t before = attempts();
  EXPECT_GE(before, 1u);
  EXPECT_EQ(paradee->phonemize("zebra", ParadeeVoice::bmFable), first);
  EXPECT_EQ(attempts(), before + 1);
  EXPECT_FALSE(paradee->hasEnglishPhonemizer(true));
  // No repository was listed; the lexicon file fetch is the downloader's.
  EXPECT_TRUE(listingRequests().empty());
}

TEST_F(ParadeeManagerTest, CleanupUnloadsAndInitializeLoadsAgainWithoutRequests) {
  publishParadee();
  auto paradee = manager(ParadeeVersion::v13, ParadeeVariant::int8);
  paradee->initialize(std::vector<ParadeeVoice>{ParadeeVoice::emAlex});
  const auto before = paradee->synthesize("el sol", ParadeeVoice::emAlex, 1.0f, 3);
  paradee->cleanup();
  EXPECT_FALSE(paradee->isAvailable());
  EXPECT_EQ(paradee->store().g2p(), nullptr);
  // The voice is valid for version 1.3, so the error comes from the missing models. Both entry
  // points, text and phonemes, have to notice them.
  EXPECT_EQ(paradeeErrorOf([&] { paradee->synthesize("el sol", ParadeeVoice::emAlex, 1.0f, 3); }).kind(),
            ParadeeError::Kind::notInitialized);
  EXPECT_EQ(paradeeErrorOf([&] { paradee->synthesizePhonemes("a", ParadeeVoice::emAlex, 1.0f, 3); }).kind(),
            ParadeeError::Kind::notInitialized);
  // The first initialize downloaded from the hub. Forgetting those requests leaves just the ones
  // of the second initialize, which must find the files on disk.
  hub_.clearRequests();
  paradee->initialize(std::vector<ParadeeVoice>{ParadeeVoice::emAlex});
  EXPECT_TRUE(hub_.requests().empty());
  // Text, voice, speed and seed are the same as before, so the samples must match exactly: neither
  // the clean-up nor the reload may leave a trace in the audio.
  EXPECT_EQ(paradee->synthesize("el sol", ParadeeVoice::emAlex, 1.0f, 3), before);
}

TEST_F(ParadeeManagerTest, EveryPieceIsSeededByItsPositionAndTheBaseWraps) {
  // The probe models write their inputs into the first samples of a frame and leave noise in the
  // rest, so the test can read back which token, voice position and seed they were given.
  installProbe(ParadeeVersion::v12, true);
  auto paradee = manager(ParadeeVersion::v12);
  paradee->initialize(std::vector<ParadeeVoice>{});
  const std::int32_t a = idOf("a");
  // The first piece knows no symbol and is skipped; the second is seeded
  // base + 1.
  const std::vector<std::string> pieces = {"\u4E00\u4E01", "a"};
  // The second base is the largest 64-bit value. Unsigned addition wraps, so the piece at position
  // 1 gets seed 0 instead of an overflow error.
  for (const std::uint64_t base : {std::uint64_t{40}, std::numeric_limits<std::uint64_t>::max()}) {
    const auto audio = paradee->synthesizePieces(pieces, ParadeeVoice::bmFable, 1.0f, base);
    // The skipped piece adds no samples. The single symbol "a" becomes three tokens with a 0 at
    // either end, and each makes one frame of 600 samples.
    ASSERT_EQ(audio.size(), 3u * 600u);
    const auto noise = ParadeeSynthesizer::gaussianNoise(audio.size(), base + 1);
    for (std::size_t frame = 0; frame < 3; ++frame) {
      // Sample 0 of a frame echoes its token: 0, the id of "a", then 0.
      EXPECT_EQ(audio[frame * 600], frame == 1 ? static_cast<float>(a) : 0.0f);
      // Both models got bm_fable's position.
      EXPECT_EQ(audio[frame * 600 + 2], 3.0f);
      EXPECT_EQ(audio[frame * 600 + 3], 3.0f);
      // Past the probe's header the samples must equal the noise for base + 1. Had the skipped
      // piece not counted as a position, the seed would be the base itself and the noise would
      // differ.
      for (std::size_t s = paradee_models::probeHeader; s < 600; ++s) {
        ASSERT_EQ(audio[frame * 600 + s], noise[frame * 600 + s]) << base;
      }
    }
  }
  // Nothing speakable: the speed is never looked at.
  for (const std::vector<std::string>& none : {std::vector<std::string>{}, std::vector<std::string>{"\u4E00"}}) {
    const ParadeeError error = paradeeErrorOf([&] { paradee->synthesizePieces(none, ParadeeVoice::afHeart, 0, 1); });
    EXPECT_EQ(error, ParadeeError::inputProcessingFailed("no speakable phonemes in input"));
  }
  // A text of blanks splits into no sentences, so it ends in the same error as an empty list of
  // pieces.
  EXPECT_EQ(paradeeErrorOf([&] { paradee->synthesize(" \n\n  ", ParadeeVoice::afHeart, 1, 1); }),
            ParadeeError::inputProcessingFailed("no speakable phonemes in input"));
}

TEST_F(ParadeeManagerTest, Version10SendsNoVoiceAndTheOthersSendTheSameOneToBothModels) {
  installProbe(ParadeeVersion::v10, false);
  installProbe(ParadeeVersion::v13, true);
  // Initializing version 1.3 needs the G2P even though this test passes phonemes directly.
  installG2P();
  auto v10 = manager(ParadeeVersion::v10);
  v10->initialize(std::vector<ParadeeVoice>{});
  const auto plain = v10->synthesizePhonemes("a", ParadeeVoice::afHeart, 1.0f, 5);
  ASSERT_EQ(plain.size(), 1800u);
  // The probe writes -1 where it was given no voice, once for each of the two models.
  EXPECT_EQ(plain[2], -1.0f);
  EXPECT_EQ(plain[3], -1.0f);
  // The runtime ignores inputs a model does not declare but refuses to run
  // without one it does: models that want a voice never get one from 1.0.
  fs::remove_all(root_ / "paradee-8m-coreml" / "fp32");
  // The same version now gets probes that declare a voice input. The old folder was removed first
  // so that nothing of the voiceless probes remains in it.
  installProbe(ParadeeVersion::v10, true);
  auto wanting = manager(ParadeeVersion::v10);
  wanting->initialize(std::vector<ParadeeVoice>{});
  EXPECT_EQ(paradeeErrorOf([&] { wanting->synthesizePhonemes("a", ParadeeVoice::afHeart, 1.0f, 5); }).kind(),
            ParadeeError::Kind::predictionFailed);
  auto v13 = manager(ParadeeVersion::v13);
  v13->initialize(std::vector<ParadeeVoice>{});
  const auto voiced = v13->synthesizePhonemes("a", ParadeeVoice::hmOmega, 1.0f, 5);
  ASSERT_EQ(voiced.size(), 1800u);
  EXPECT_EQ(voiced[2], 5.0f);
  EXPECT_EQ(voiced[3], 5.0f);
}

TEST_F(ParadeeManagerTest, AStopBetweenPiecesCancelsTheWholeCall) {
  installProbe(ParadeeVersion::v12, true);
  auto paradee = manager(ParadeeVersion::v12);
  paradee->initialize(std::vector<ParadeeVoice>{});
  std::stop_source stop;
  std::vector<std::size_t> spoken;
  paradee->setPieceObserver([&](std::size_t position) {
    spoken.push_back(position);
    // The stop comes from inside the first piece's report, so the call is already under way and
    // has to notice the token before it reports a second piece.
    stop.request_stop();
  });
  const std::vector<std::string> pieces = {"a", "b", "c"};
  // Cancelling throws, so the caller gets no partial audio even though the first piece was
  // reported.
  EXPECT_THROW(paradee->synthesizePieces(pieces, ParadeeVoice::afHeart, 1.0f, 1, stop.get_token()),
               platform::Cancelled);
  EXPECT_EQ(spoken, std::vector<std::size_t>{0});
  // The observer refers to locals of this test and would go on adding to spoken. It is removed
  // before the manager is used again.
  paradee->setPieceObserver({});
  // A cancelled call leaves the manager usable. Three pieces of one symbol make three frames each,
  // nine in all, or 5400 samples.
  EXPECT_EQ(paradee->synthesizePieces(pieces, ParadeeVoice::afHeart, 1.0f, 1).size(), 9u * 600u);
}

}  // namespace
}  // namespace dezerezizi
