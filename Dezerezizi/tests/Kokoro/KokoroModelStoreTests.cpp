// The Kokoro model store: the compute-unit presets, one shared load for
// concurrent callers with its log lines, the failures of a load, a load
// stopped in a stalled download, the voice packs and the Mandarin, French
// and Spanish front ends.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "Dezerezizi/Kokoro/KokoroAneModelStore.h"
#include "Dezerezizi/Kokoro/KokoroAneResourceDownloader.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/TtsLanguages/French/FrenchG2P.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinG2P.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/Kokoro/KokoroHubSupport.h"
#include "Dezerezizi/tests/Kokoro/KokoroStageDoubles.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/System/OperatingSystemVersion.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
using Stage = KokoroAneStage;
using Units = platform::ml::ComputeUnits;

// Counts exact, whole-line matches, so a line with other numbers in it is not counted.
long countOf(const std::vector<std::string>& lines, const std::string& line) {
  return std::count(lines.begin(), lines.end(), line);
}

// Returns the text instead of failing, so a missing exception shows up in EXPECT_EQ as "(no
// error)" against the expected message.
std::string errorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

// Each preset is described by two values: one for the noise and tail stages and one for all the
// others. The default equals aneTailGpu until the system version reaches 27, where it becomes
// aneTailCpu.
TEST(KokoroComputeUnits, presetsGiveTheirUnitsAndDefaultFollowsTheOsVersion) {
  struct Case {
    KokoroAneComputeUnits units;
    Units main;
    Units noiseAndTail;
  };
  const std::vector<Case> cases = {
      {KokoroAneComputeUnits::allAne(), Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine},
      {KokoroAneComputeUnits::cpuAndGpu(), Units::cpuAndGPU, Units::cpuAndGPU},
      {KokoroAneComputeUnits::cpuOnly(), Units::cpuOnly, Units::cpuOnly},
      {KokoroAneComputeUnits::aneTailGpu(), Units::cpuAndNeuralEngine, Units::cpuAndGPU},
      {KokoroAneComputeUnits::aneTailCpu(), Units::cpuAndNeuralEngine, Units::cpuOnly},
      {KokoroAneComputeUnits::defaultUnits(), Units::cpuAndNeuralEngine, Units::cpuAndGPU},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& units = cases[i].units;
    for (const Stage stage : allKokoroAneStages) {
      // These two stages are the ones a preset may place on a different unit from the rest.
      const bool side = stage == Stage::noise || stage == Stage::tail;
      EXPECT_EQ(units.forStage(stage), side ? cases[i].noiseAndTail : cases[i].main) << i << rawValue(stage);
    }
  }
  EXPECT_EQ(KokoroAneComputeUnits(TtsComputeUnitPreset::Case::allAne), KokoroAneComputeUnits::allAne());
  EXPECT_EQ(KokoroAneComputeUnits(TtsComputeUnitPreset::Case::cpuAndGpu), KokoroAneComputeUnits::cpuAndGpu());
  EXPECT_EQ(KokoroAneComputeUnits(TtsComputeUnitPreset::Case::cpuOnly), KokoroAneComputeUnits::cpuOnly());
  EXPECT_EQ(KokoroAneComputeUnits(TtsComputeUnitPreset::Case::aneTailGpu), KokoroAneComputeUnits::aneTailGpu());
  EXPECT_EQ(KokoroAneComputeUnits(TtsComputeUnitPreset::Case::default_), KokoroAneComputeUnits::aneTailGpu());
  EXPECT_NE(KokoroAneComputeUnits::aneTailGpu(), KokoroAneComputeUnits::aneTailCpu());

  // The override is process-wide. Both values are taken while it is active and compared after it
  // is removed, so a failed check cannot leave it set.
  platform::setOperatingSystemVersionForTesting(platform::OperatingSystemVersion{27, 0, 0});
  const auto at27 = KokoroAneComputeUnits::defaultUnits();
  const KokoroAneComputeUnits preset27(TtsComputeUnitPreset::Case::default_);
  platform::setOperatingSystemVersionForTesting(std::nullopt);
  EXPECT_EQ(at27, KokoroAneComputeUnits::aneTailCpu());
  EXPECT_EQ(preset27, KokoroAneComputeUnits::aneTailCpu());
}

class KokoroModelStore : public HubFixture {
 protected:
  std::vector<std::string> infoLines() const { return messagesAt(platform::log::LogType::info); }
  // Warnings are read from the error level of the log, where the store writes them.
  std::vector<std::string> warnings() const { return messagesAt(platform::log::LogType::error); }

  // Builds the expected line from the scripted tables themselves, so the entry counts follow the
  // test data. The two flags say which optional parts were loaded.
  std::string loadedLine(bool segHmm, bool g2pw) const {
    const fs::path scripted = DEZEREZIZI_ZH_SCRIPTED_DIR;
    const auto dict = MandarinPinyinDict::load(scripted / "pinyin_single.bin", scripted / "pinyin_phrases.bin");
    return "Loaded Mandarin G2P (phrases=" + std::to_string(dict.phrases.size()) +
           ", singles=" + std::to_string(dict.singles.size()) + ", seghmm=" + (segHmm ? "true" : "false") +
           ", g2pw=" + (g2pw ? "on" : "off") + ")";
  }
};

// "还" of "还钱" reads hai2 in the dictionary and huan2 by the scripted g2pW
// model.
constexpr const char* modelReading = "ㄏ万2ㄑ言2!";
// What the dictionary alone gives. A result with this reading shows that the g2pW model took no
// part.
constexpr const char* dictionaryReading = "ㄏㄞ2ㄑ言2!";

TEST_F(KokoroModelStore, eightConcurrentFirstLoadsMakeOneLoadWithItsLogLines) {
  writeKokoroRepository(root_, KokoroAneVariant::english);
  const KokoroAneComputeUnits units = KokoroAneComputeUnits::aneTailGpu();
  KokoroAneModelStore store(root_, units, KokoroAneVariant::english);
  // Shared by the eight threads, hence atomic. Exceptions are counted inside the thread because
  // one that escapes would end the process.
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      try {
        store.loadIfNeeded();
      } catch (...) {
        ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  ASSERT_TRUE(store.isLoaded());
  // Nothing may remain in flight once all callers have returned.
  EXPECT_FALSE(store.loadInFlight());

  std::vector<std::string> lines;
  int found = 0;
  for (const auto& line : infoLines()) {
    // Counted separately from the list below, which fixes an exact order.
    if (line.rfind("Kokoro models (english) found in cache at ", 0) == 0) ++found;
    if (line.rfind("  loaded ", 0) == 0 || line.rfind("All 7", 0) == 0 || line.rfind("Loaded vocab", 0) == 0 ||
        line.rfind("Loaded voice", 0) == 0 || line.rfind("Loading 7", 0) == 0) {
      lines.push_back(line);
    }
  }
  EXPECT_EQ(found, 1);
  // One opening line, seven stage lines, one total, one vocabulary and one voice line make 11. A
  // second load would add more.
  ASSERT_EQ(lines.size(), 11u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0],
            "Loading 7 KokoroAne CoreML models from " + (root_ / "kokoro-82m-coreml" / "ANE").string() + "...");
  // Stage lines follow the order of allKokoroAneStages and stand at positions 1 to 7, after the
  // opening line.
  for (std::size_t i = 0; i < 7; ++i) {
    const std::string prefix = "  loaded " + std::string(modelFileName(allKokoroAneStages[i])) + " in ";
    EXPECT_EQ(lines[i + 1].rfind(prefix, 0), 0u) << lines[i + 1];
    // Cuts out what lies between the prefix and the final three characters " ms". From "... in 12
    // ms" that leaves "12", which must consist of digits.
    const std::string number = lines[i + 1].substr(prefix.size(), lines[i + 1].size() - prefix.size() - 3);
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << lines[i + 1];
    EXPECT_EQ(lines[i + 1].substr(lines[i + 1].size() - 3), " ms");
  }
  EXPECT_TRUE(std::regex_match(lines[8], std::regex(R"(All 7 KokoroAne models loaded in \d+\.\d\ds)"))) << lines[8];
  EXPECT_EQ(lines[9], "Loaded vocab (243 entries)");
  EXPECT_EQ(lines[10], "Loaded voice pack 'af_heart'");

  // Each model must have been loaded with the unit its preset gives that stage, not with one unit
  // for all.
  for (const Stage stage : allKokoroAneStages) {
    const auto configuration = store.model(stage).configuration();
    EXPECT_EQ(configuration.computeUnits, units.forStage(stage)) << rawValue(stage);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
  }
  EXPECT_EQ(store.model(Stage::vocoder).folder().filename(), "KokoroVocoder.mlmodelc");
  EXPECT_EQ(store.repoDirectory(), root_ / "kokoro-82m-coreml" / "ANE");
  // Loaded stays loaded: no second load.
  store.loadIfNeeded();
  // Still one line after another loadIfNeeded(), so a loaded store returns without repeating the
  // work.
  EXPECT_EQ(countOf(infoLines(), "Loaded vocab (243 entries)"), 1);
}

// The precision chooses the vocoder file at load time. Before that, the error names the standard
// file even for a float32 store, so the message is the same for each precision.
TEST_F(KokoroModelStore, aFloat32StoreLoadsTheV2VocoderButNamesTheStandardFileBeforeALoad) {
  writeKokoroRepository(root_, KokoroAneVariant::english);
  for (const auto precision : allKokoroAneVocoderPrecisions) {
    KokoroAneModelStore store(root_, KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::english,
                              KokoroAneVersion::legacy, precision);
    EXPECT_EQ(errorText([&] { store.model(Stage::vocoder); }),
              "KokoroAne model 'KokoroVocoder.mlmodelc' not loaded. Call initialize() first.");
    // The vocabulary follows the same rule as the models and is refused until a load has finished.
    EXPECT_EQ(errorText([&] { store.vocabulary(); }),
              "KokoroAne model 'vocab.json' not loaded. Call initialize() first.");
    store.loadIfNeeded();
    EXPECT_EQ(store.model(Stage::vocoder).folder().filename(),
              precision == KokoroAneVocoderPrecision::float32 ? "KokoroVocoder_v2.mlmodelc" : "KokoroVocoder.mlmodelc");
  }
}

TEST_F(KokoroModelStore, aFloat32StoreWithoutTheV2VocoderFailsNamingIt) {
  // The last argument leaves the V2 vocoder out of the folder. Publishing that same folder makes
  // the hub lack it too, so the download cannot fill the gap.
  const fs::path folder = writeKokoroRepository(root_, KokoroAneVariant::english, false);
  // The hub has the repository without the float32 vocoder either.
  publishFolder(kokoroRepo, "main", folder, {}, "ANE");
  KokoroAneModelStore store(root_, KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::english,
                            KokoroAneVersion::legacy, KokoroAneVocoderPrecision::float32);
  // The download that should bring it names it.
  EXPECT_EQ(errorText([&] { store.loadIfNeeded(); }), "Model file not found: KokoroVocoder_v2.mlmodelc");
  // Albert's file is present, but a failed load must not expose it: the store either has all its
  // models or none.
  EXPECT_FALSE(store.isLoaded());
  EXPECT_THROW(store.model(Stage::albert), KokoroAneError);
}

TEST_F(KokoroModelStore, withoutAReadableVocabularyNothingIsPublished) {
  const fs::path folder = writeKokoroRepository(root_, KokoroAneVariant::english);
  // Overwrites a good vocabulary, so the model files stay usable and the vocabulary alone can make
  // this load fail.
  fs::copy_file(fs::path(KOKORO_MODELS_DIR) / "broken" / "vocab-array" / "vocab.json", folder / "vocab.json",
                fs::copy_options::overwrite_existing);
  KokoroAneModelStore store(root_, KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::english);
  EXPECT_THROW(store.loadIfNeeded(), KokoroAneError);
  // Models, vocabulary and folder appear together after success. A failure in one of them leaves
  // the store as it was before the call.
  EXPECT_FALSE(store.isLoaded());
  EXPECT_THROW(store.model(Stage::albert), KokoroAneError);
  EXPECT_FALSE(store.repoDirectory());
}

// The counterpart of the vocabulary case. The default voice is fetched after the models are
// published, so its failure reaches the caller while the store already counts as loaded.
TEST_F(KokoroModelStore, aFailingDefaultVoiceLeavesTheModelsAndTheNextLoadReturnsAtOnce) {
  const fs::path folder = writeKokoroRepository(root_, KokoroAneVariant::english);
  // Present, but not a pack: fetched again, and the hub does not have it.
  writeFile(folder / "af_heart.bin", "short");
  KokoroAneModelStore store(root_, KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::english);
  EXPECT_ANY_THROW(store.loadIfNeeded());
  EXPECT_TRUE(store.isLoaded());
  EXPECT_EQ(store.repoDirectory(), folder);
  // The baseline for the second call, which must return without asking the hub for the voice
  // again.
  const auto requests = hub_.requests().size();
  store.loadIfNeeded();
  EXPECT_EQ(hub_.requests().size(), requests);
}

TEST_F(KokoroModelStore, unloadDuringAStalledDownloadCancelsTheLoadAndPublishesNothing) {
  const fs::path folder = writeKokoroRepository(root_, KokoroAneVariant::english);
  // Published while the folder is still complete. Removing the local vocabulary afterwards leaves
  // one file to download, and the next step stalls that one.
  publishFolder(kokoroRepo, "main", folder, {}, "ANE");
  fs::remove(folder / "vocab.json");
  hub_.queueFault("/" + kokoroRepo + "/resolve/main/ANE/vocab.json",
                  {.stallAfter = 0, .stallFor = std::chrono::milliseconds(20000)});
  KokoroAneModelStore store(root_, KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::english);
  // Set on an English store, where it plays no part in the load; it is here to show that unload()
  // keeps it.
  const auto lexicon = MandarinCustomLexicon::parse("还钱 huan2 qian2\n");
  store.setMandarinCustomLexicon(lexicon);
  // Carries the exception out of the loader thread. It is read only after join(), so it needs no
  // lock.
  std::exception_ptr failure;
  std::thread loader([&] {
    try {
      store.loadIfNeeded();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  // Until the stalled request reaches the hub (at most about 20 s).
  for (int wait = 0; wait < 4000 && hub_.requestsFor("/" + kokoroRepo + "/resolve/main/ANE/vocab.json").empty();
       ++wait) {
    // 4000 waits of 5 ms bound the loop at about 20 s if the request never comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto inFlight = store.loadInFlight();
  ASSERT_TRUE(inFlight);
  // Called from this thread while the loader is still blocked in its download. The loader must
  // then end with Cancelled, without a partly loaded store becoming visible.
  store.unload();
  loader.join();
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), platform::Cancelled);
  EXPECT_FALSE(store.isLoaded());
  EXPECT_FALSE(store.repoDirectory());
  EXPECT_FALSE(store.loadInFlight());
  // The lexicon belongs to the caller's settings and not to the loaded state, so it outlives the
  // unload.
  EXPECT_EQ(store.mandarinCustomLexicon(), lexicon);
}

// The Japanese default voice is already read by loadIfNeeded(). The single log line therefore
// covers that load and both calls here.
TEST_F(KokoroModelStore, voicePacksNeedALoadAndAreCachedPerName) {
  writeKokoroRepository(root_, KokoroAneVariant::japanese);
  KokoroAneModelStore store(root_, KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::japanese);
  EXPECT_EQ(errorText([&] { store.voicePack("jf_alpha"); }),
            "KokoroAne model 'voice pack (repo not initialized)' not loaded. Call initialize() first.");
  store.loadIfNeeded();
  const auto pack = store.voicePack("jf_alpha");
  EXPECT_EQ(store.voicePack("jf_alpha"), pack);
  EXPECT_EQ(countOf(infoLines(), "Loaded voice pack 'jf_alpha'"), 1);
  store.unload();
  // The cached pack goes with the unload, and the store wants a new load even for a voice it has
  // served before.
  EXPECT_THROW(store.voicePack("jf_alpha"), KokoroAneError);
}

TEST_F(KokoroModelStore, frontEndsOfAnotherLanguageAreRefused) {
  KokoroAneModelStore store(root_, KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::japanese);
  // The language is checked before the load state. This store was never loaded, yet the error
  // speaks of the wrong language and not of a missing initialize().
  EXPECT_EQ(errorText([&] { store.frenchG2P(); }),
            "KokoroAne input processing failed: French G2P requested on a non-french store");
  // Also with the Mandarin files on disk and before any load.
  writeMandarinRepository(root_);
  EXPECT_EQ(errorText([&] { store.mandarinG2P(); }),
            "KokoroAne input processing failed: Mandarin G2P requested on a non-mandarin store");
}

TEST_F(KokoroModelStore, theMandarinFrontEndNeedsALoadAndIsBuiltOnceFromTheCachedTables) {
  writeMandarinRepository(root_);
  KokoroAneModelStore store(root_, KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::mandarin);
  EXPECT_EQ(errorText([&] { store.mandarinG2P(); }),
            "KokoroAne model 'Mandarin G2P (repo not initialized)' not loaded. Call initialize() first.");
  store.loadIfNeeded();
  // Taken after the load, to show that building the front end reads local files and asks the hub
  // for nothing.
  const auto requests = hub_.requests().size();
  const auto g2p = store.mandarinG2P();
  // Both calls give the same object, so callers share one front end until an unload or a new
  // lexicon.
  EXPECT_EQ(store.mandarinG2P(), g2p);
  EXPECT_EQ(hub_.requests().size(), requests);
  EXPECT_EQ(g2p->phonemize("还钱！").phonemes, modelReading);

  // The expected size is read from the scripted tables, so this line stays right when they change.
  const auto tables = MandarinSegHmmTables::load(DEZEREZIZI_ZH_SCRIPTED_DIR);
  EXPECT_EQ(
      countOf(infoLines(), "Loaded segmentation HMM tables (emit chars=" + std::to_string(tables.emit.size()) + ")"),
      1);
  EXPECT_EQ(countOf(infoLines(), loadedLine(true, true)), 1);
  EXPECT_TRUE(warnings().empty()) << ::testing::PrintToString(warnings());

  // unload() drops it; the next one is built again.
  store.unload();
  EXPECT_THROW(store.mandarinG2P(), KokoroAneError);
  store.loadIfNeeded();
  // g2p still holds the earlier front end, so the new one cannot have taken over its address and
  // the comparison is meaningful.
  EXPECT_NE(store.mandarinG2P(), g2p);
  // The log counts both builds, one for each load.
  EXPECT_EQ(countOf(infoLines(), loadedLine(true, true)), 2);
}

// Each optional part is damaged in turn while the other stays whole. The load must succeed, one
// warning must say what is missing, and the reading must show the effect. Without the HMM the g2pW
// reading ㄏ万2 remains but a boundary appears; without g2pW the dictionary reading returns.
TEST_F(KokoroModelStore, damagedOptionalMandarinFilesLeaveAWorkingFrontEndWithoutThem) {
  struct Case {
    const char* name;
    const char* file;  // below the repository, overwritten with junk
    bool segHmm;
    bool g2pw;
    std::string warningStart;
    std::string warningEnd;
    const char* reading;  // without the HMM, a word boundary falls inside 还钱
  };
  const Case cases[] = {
      {"HMM tables", "g2p/seg_hmm_trans.bin", false, true, "Segmentation HMM tables failed to parse (",
       "); HMM segmentation disabled.", "ㄏ万2/ㄑ言2!"},
      {"g2pW graph", "g2pw/g2pw.mlmodelc/weights/main.onnx", true, false, "g2pW load failed (",
       ") \u2014 Mandarin G2P will run dict-only", dictionaryReading},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the log of the previous case, so the counts below belong to this one.
    sink_->clear();
    // Written anew for each case, so the file damaged in the previous turn is whole again.
    const fs::path repo = writeMandarinRepository(root_);
    writeFile(repo / c.file, "junk");
    KokoroAneModelStore store(root_, KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::mandarin);
    store.loadIfNeeded();
    const auto g2p = store.mandarinG2P();
    EXPECT_EQ(g2p->phonemize("还钱！").phonemes, c.reading);
    // Exactly one warning: the damaged part is reported once and the intact one not at all.
    ASSERT_EQ(warnings().size(), 1u) << ::testing::PrintToString(warnings());
    const std::string warning = warnings()[0];
    EXPECT_EQ(warning.rfind(c.warningStart, 0), 0u) << warning;
    // Guards the subtraction on the next line, which is unsigned and would wrap for a warning
    // shorter than its expected end.
    ASSERT_GE(warning.size(), c.warningEnd.size());
    EXPECT_EQ(warning.substr(warning.size() - c.warningEnd.size()), c.warningEnd) << warning;
    EXPECT_EQ(countOf(infoLines(), loadedLine(c.segHmm, c.g2pw)), 1);
  }
}

// The two lexicons use tones that neither the dictionary nor the model gives for this word, so
// each result shows which one was used. The first gives 2 and 3, the second 4 and 1.
TEST_F(KokoroModelStore, aCustomMandarinLexiconIsUsedWhenSetBeforeTheFrontEndAfterItAndAcrossUnload) {
  writeMandarinRepository(root_);
  const auto first = MandarinCustomLexicon::parse("还钱 hai2 qian3\n");
  const auto second = MandarinCustomLexicon::parse("还钱 @ㄏㄞ4 qian1\n");
  KokoroAneModelStore store(root_, KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::mandarin);
  // Set before any load, so the store has to keep it until the front end is built.
  store.setMandarinCustomLexicon(first);
  store.loadIfNeeded();
  const auto before = store.mandarinG2P();
  EXPECT_EQ(before->phonemize("还钱！").phonemes, "ㄏㄞ2ㄑ言3!");

  // Changing the lexicon affects the next mandarinG2P() call. The front end already handed out
  // keeps its own, so a running call does not change halfway.
  store.setMandarinCustomLexicon(second);
  EXPECT_EQ(store.mandarinG2P()->phonemize("还钱！").phonemes, "ㄏㄞ4ㄑ言1!");
  // A call still holding the earlier front end finishes with its lexicon.
  EXPECT_EQ(before->phonemize("还钱！").phonemes, "ㄏㄞ2ㄑ言3!");

  // The front end is dropped here but the lexicon is not, and the one built after the reload uses
  // it without being told again.
  store.unload();
  EXPECT_EQ(store.mandarinCustomLexicon(), second);
  store.loadIfNeeded();
  EXPECT_EQ(store.mandarinG2P()->phonemize("还钱！").phonemes, "ㄏㄞ4ㄑ言1!");
}

// Unlike the Mandarin front end, this one works without loadIfNeeded(). It reads the lexicon from
// the shared folder, outside the variant's repository.
TEST_F(KokoroModelStore, theFrenchFrontEndLoadsItsLexiconOnce) {
  writeFile(root_ / "kokoro" / "fr_lexicon_cache.json",
            R"({"lower":{"le":["l","ə"],"chat":["ʃ","a"]},"caseSensitive":{}})");
  KokoroAneModelStore store(root_, KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::french);
  const auto g2p = store.frenchG2P();
  EXPECT_EQ(store.frenchG2P(), g2p);
  // The lexicon gives plain ʃ and a for chat. The stress mark before the vowel is added by the
  // front end, while le stays unstressed.
  EXPECT_EQ(g2p->phonemize("le chat"), "lə ʃˈa");
  EXPECT_EQ(countOf(infoLines(), "Loaded French G2P (2 lexicon entries)"), 1);
}

TEST_F(KokoroModelStore, aFailedSpanishLexiconIsAskedAgainOnlyAfterThreeHundredSeconds) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  KokoroAneModelStore store(root_, KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::english);
  // The clock captures now by reference, so moving the variable moves the store's time. It is
  // declared before the store and so outlives it.
  store.setClock([&] { return now; });
  const std::string path = "/" + kokoroRepo + "/resolve/main/es_lexicon_cache.json";

  // A failed download is no error for the caller: the result is an empty lexicon, and one warning
  // explains it. The store is an English one, so this lexicon has no language check.
  EXPECT_TRUE(store.spanishLexicon()->lower.empty());
  const auto asked = hub_.requests().size();
  EXPECT_EQ(hub_.requestsFor(path).size(), 1u);
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0].rfind("Spanish lexicon unavailable (", 0), 0u) << warnings()[0];
  EXPECT_NE(warnings()[0].find("); using spelling rules only"), std::string::npos);

  // One second short of the limit. The earlier failure still counts, so there is no new request
  // and no new log entry.
  now += std::chrono::seconds(299);
  const auto entries = sink_->entries().size();
  EXPECT_TRUE(store.spanishLexicon()->lower.empty());
  EXPECT_EQ(hub_.requests().size(), asked);
  EXPECT_EQ(sink_->entries().size(), entries);

  // The file now exists on the hub, but the store can notice it only by asking again.
  hub_.addFile(kokoroRepo, "main", "es_lexicon_cache.json", R"({"lower":{"el":["e","l"]},"caseSensitive":{}})");
  // 299 + 2 makes 301 seconds since the failure, past the limit, so the next call downloads the
  // file.
  now += std::chrono::seconds(2);
  const auto lexicon = store.spanishLexicon();
  EXPECT_EQ(lexicon->lower.size(), 1u);
  EXPECT_TRUE(logged(std::string("Loaded Spanish lexicon (1 exceptions)")));
  // A lexicon that was loaded is kept, and later calls get the same one.
  EXPECT_EQ(store.spanishLexicon(), lexicon);
}

}  // namespace
}  // namespace dezerezizi::testing
