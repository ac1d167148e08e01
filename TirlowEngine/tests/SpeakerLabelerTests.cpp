/*
 * Tests SpeakerLabeler from the pack on disk to labelled words. The first tests feed its steps
 * small hand-made inputs: finding an installed revision, reading the pack's JSON files, turning
 * segments into turns, giving words their speakers and picking the loudest track. The
 * ScriptedLabeller tests then run the whole path over recorded fixtures, where samples become
 * turns, turns label words and the labelled words are grouped into turns again. Pack folders are
 * built afresh in private temporary folders, so the tests share no files they write. The last test
 * changes the process-wide log setup and has to put it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "Dezerezizi/Diarization/Offline/OfflineDiarizationError.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "TirlowEngine/Analysis/RegionFinder.h"
#include "TirlowEngine/Analysis/SpeakerLabeler.h"
#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/tests/SpeechPacks.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Logging/Log.h"

using namespace tirlow;
namespace fs = std::filesystem;
using dezerezizi::OfflineDiarizationError;
using tirlow::testing::markInstalled;
using tirlow::testing::revision;
using tirlow::testing::touch;

namespace {

// The order matters: the lists are compared element by element, and error messages name missing
// files in this order, with capitals before lower case.
const std::vector<std::string> allFiles = {"Embedding.mlmodelc", "FBank.mlmodelc", "PldaRho.mlmodelc",
                                           "Segmentation.mlmodelc", "plda-parameters.json"};

// The folder that holds one subfolder per revision. The two levels after "hf" are the repository
// ID that requiredFiles' test checks, so a change of the ID has to be made here as well.
fs::path revisions(const fs::path& root) {
  return root / "diarizer" / "hf" / "Zoviva" / "speaker-diarization-coreml" / "resolve";
}

// Text and the other fields are fixed because most tests look only at times and speaker. A caller
// passes a speaker when it matters that the labeller replaces or groups by it.
Word word(double start, double end, std::int64_t speaker = 0) { return Word("w", start, end, 0.5f, false, speaker); }

SpeakerTurn turn(std::int64_t speaker, double start, double end) { return {speaker, TimeRange{start, end}}; }

std::vector<std::int64_t> speakersOf(const std::vector<Word>& words) {
  std::vector<std::int64_t> out;
  for (const auto& w : words) out.push_back(w.speaker);
  return out;
}

fs::path fixture(const std::string& name) { return fs::path(DIARIZATION_FIXTURES_DIR) / name; }

std::vector<float> fixtureSamples(const std::string& name) {
  return AudioSource::open(fixture(name + ".wav"))->readMono16k();
}

// One line of a .turns file: a speaker name, then start and end in seconds, separated by white
// space.
struct FixtureTurn {
  std::string speaker;
  double start;
  double end;
};

// A missing file gives no turns instead of an error. VoicesGetTheirSpeakers still fails then,
// because the share over zero words is 0/0, and a NaN is not >= 0.95.
std::vector<FixtureTurn> fixtureTurns(const std::string& name) {
  std::ifstream in(fixture(name + ".turns"));
  std::vector<FixtureTurn> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    FixtureTurn t;
    // Blank lines and lines without two readable numbers after the name are skipped; anything
    // after the third field is ignored.
    if (fields >> t.speaker >> t.start >> t.end) out.push_back(t);
  }
  return out;
}

// Ten words over each turn, each 80 % of its tenth, with the turn's speaker
// name beside it.
std::pair<std::vector<Word>, std::vector<std::string>> wordsOverTurns(const std::vector<FixtureTurn>& turns) {
  std::vector<Word> words;
  std::vector<std::string> who;
  for (const auto& t : turns) {
    // For a turn from 2.0 to 4.0 s the slot is 0.2 s, so the first word runs from 2.02 to 2.18 s.
    // Words keep a tenth of a slot clear of the turn's edges, where a diarizer's boundary may be
    // slightly off, and 0.04 s clear of each other.
    const double slot = (t.end - t.start) / 10;
    for (int i = 0; i < 10; ++i) {
      words.push_back(word(t.start + slot * i + 0.1 * slot, t.start + slot * (i + 0.9)));
      who.push_back(t.speaker);
    }
  }
  return {words, who};
}

// The share of words whose speaker matches the fixture's, under the best
// one-to-one naming (the labeller's numbers are its own).
double shareLabelledRight(const std::vector<Word>& words, const std::vector<std::string>& who) {
  // For each fixture name, how many of its words got each speaker number.
  std::map<std::string, std::map<std::int64_t, int>> counts;
  for (std::size_t i = 0; i < words.size(); ++i) ++counts[who[i]][words[i].speaker];
  std::map<std::string, std::int64_t> naming;
  std::set<std::int64_t> used;
  // Each name takes the number most of its words received: with eight words at 0 and two at 1, the
  // name stands for 0 and the two count as wrong. The map is ordered and the comparison strict, so
  // a tie goes to the smaller number.
  for (const auto& [name, byNumber] : counts) {
    std::int64_t best = -1;
    int most = -1;
    for (const auto& [number, n] : byNumber) {
      if (n > most) {
        most = n;
        best = number;
      }
    }
    naming[name] = best;
    used.insert(best);
  }
  // Without this, a labeller that gave everybody the same number would score 100 %, since each
  // name would match that number on all of its words.
  if (used.size() != naming.size()) return 0;  // two names share a number
  int right = 0;
  for (std::size_t i = 0; i < words.size(); ++i) right += words[i].speaker == naming[who[i]] ? 1 : 0;
  return static_cast<double>(right) / static_cast<double>(words.size());
}

}  // namespace

TEST(SpeakerLabeler, RequiredFilesAndRepository) {
  EXPECT_EQ(SpeakerLabeler::requiredFiles(), allFiles);
  EXPECT_EQ(SpeakerLabeler::repositoryID(), "Zoviva/speaker-diarization-coreml");
}

// The steps build on one another: each changes the folder the previous one left, so their order
// cannot be changed freely.
TEST(SpeakerLabeler, LocatingTheModels) {
  auto scratch = platform::PrivateTempFolder::create("labeller-packs-");
  const Layout layout{scratch.path() / "Models"};
  // Expects the "not installed" error, compared both as a value and as the text it shows. The
  // failure after the call catches the case where nothing is thrown.
  const auto notInstalled = [&] {
    try {
      SpeakerLabeler::locateModels(layout);
      ADD_FAILURE() << "located";
    } catch (const SpeakerLabelerError& error) {
      EXPECT_EQ(error, SpeakerLabelerError::modelsNotInstalled(layout.root));
      EXPECT_EQ(std::string(error.what()), "The speaker model is not installed in " + layout.root.string() + ".");
    }
  };
  // Neither the marker nor any revision exists yet.
  notInstalled();
  revision(revisions(layout.root), "a", allFiles);
  touch(layout.root / "diarizer" / ".installed", "not json");
  // A complete revision is not enough: a marker that cannot be read counts as no installation.
  notInstalled();

  markInstalled(layout.root, "diarizer");
  EXPECT_EQ(SpeakerLabeler::locateModels(layout), revisions(layout.root) / "a");
  // With two complete revisions the choice stays at "a". Once "a" loses a file, the complete "b"
  // is taken instead of reporting "a" as broken.
  revision(revisions(layout.root), "b", allFiles);
  EXPECT_EQ(SpeakerLabeler::locateModels(layout), revisions(layout.root) / "a");
  fs::remove(revisions(layout.root) / "a" / "plda-parameters.json");
  EXPECT_EQ(SpeakerLabeler::locateModels(layout), revisions(layout.root) / "b");

  // Now only the incomplete "a" is left, so the error changes from "not installed" to one that
  // names exactly the file that is absent.
  fs::remove_all(revisions(layout.root) / "b");
  try {
    SpeakerLabeler::locateModels(layout);
    ADD_FAILURE() << "located";
  } catch (const SpeakerLabelerError& error) {
    EXPECT_EQ(error, SpeakerLabelerError::modelFilesMissing({"plda-parameters.json"}));
    EXPECT_EQ(std::string(error.what()), "The speaker model is incomplete: plda-parameters.json is missing.");
  }
  // An empty revisions folder, or none: all five, capitals first.
  fs::remove_all(revisions(layout.root) / "a");
  // The first pass meets an empty revisions folder. The removal at the end of the pass takes the
  // folder itself away, so the second pass meets none; both must give the same error.
  for (int i = 0; i < 2; ++i) {
    try {
      SpeakerLabeler::locateModels(layout);
      ADD_FAILURE() << "located";
    } catch (const SpeakerLabelerError& error) {
      EXPECT_EQ(error.names(), allFiles);
      EXPECT_EQ(std::string(error.what()),
                "The speaker model is incomplete: Embedding.mlmodelc, FBank.mlmodelc, PldaRho.mlmodelc, "
                "Segmentation.mlmodelc, plda-parameters.json is missing.");
    }
    fs::remove_all(revisions(layout.root));
  }

  EXPECT_EQ(SpeakerLabeler::locateModels(Layout{tirlow::testing::scriptedPacks()}),
            revisions(tirlow::testing::scriptedPacks()) / "main");
}

TEST(SpeakerLabeler, ReadingThePldaParameters) {
  auto scratch = platform::PrivateTempFolder::create("labeller-plda-");
  const auto file = scratch.path() / "plda-parameters.json";
  // 1.5f and 2.0f, then two bytes too many; a line break inside is skipped.
  touch(file, R"({"tensors": {"psi": {"data_base64": "AADAPwAA\nAEAAAA==", "shape": [2]}}, "other": 1})");
  EXPECT_EQ(SpeakerLabeler::readPldaPsi(file), (std::vector<double>{1.5, 2.0}));
  // Six bytes hold one whole 4-byte float; the two left over are dropped, not treated as an error.
  touch(file, R"({"tensors": {"psi": {"data_base64": "AADAPwAA"}}})");  // 6 bytes
  EXPECT_EQ(SpeakerLabeler::readPldaPsi(file), (std::vector<double>{1.5}));

  // All of these parse as JSON but hold no usable values: a wrong type at some level, a missing
  // key, bad base64, or too little data. Four base64 characters, for example, carry three bytes,
  // less than one float. Each must end in the same processingFailed error with the file's name in
  // it.
  for (const char* text : {R"([1, 2])", R"({"tensors": {}})", R"({"tensors": {"psi": []}})",
                           R"({"tensors": {"psi": {"data_base64": 5}}})", R"({"tensors": {"psi": {"data_base64": "AAAA="}}})",
                           R"({"tensors": {"psi": {"data_base64": "AADA"}}})", R"({"tensors": {"psi": {"data_base64": ""}}})"}) {
    touch(file, text);
    try {
      SpeakerLabeler::readPldaPsi(file);
      ADD_FAILURE() << text;
    } catch (const OfflineDiarizationError& error) {
      EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::processingFailed) << text;
      EXPECT_EQ(std::string(error.what()), "Processing failed: The PLDA parameters in plda-parameters.json cannot be read")
          << text;
    }
  }
  // Not JSON, or no file: those errors pass as they are.
  touch(file, "{\"tensors\": ");
  // The inner catch takes the wrapped kind first and fails the test there. What reaches
  // EXPECT_THROW is therefore the parser's or the file system's own error.
  EXPECT_THROW(
      try { SpeakerLabeler::readPldaPsi(file); } catch (const OfflineDiarizationError&) { FAIL() << "wrapped"; },
      std::exception);
  EXPECT_THROW(
      try { SpeakerLabeler::readPldaPsi(scratch.path() / "none.json"); } catch (const OfflineDiarizationError&) {
        FAIL() << "wrapped";
      },
      std::exception);
}

// Most steps follow one pattern: write a file, check the fields it names, set those fields back,
// then compare the whole configuration with the defaults. The last comparison shows when a key has
// altered a field it should not touch.
TEST(SpeakerLabeler, ThePacksClusteringSettings) {
  auto scratch = platform::PrivateTempFolder::create("labeller-clustering-");
  const auto file = scratch.path() / "clustering.json";
  // Without the file: the diarizer's defaults, long local speakers also
  // embedded in pieces of 1.5 s, short turns apart from the other voices
  // kept from 0.3 s.
  dezerezizi::OfflineDiarizerConfig defaults;
  // These two fields are the labeller's own and differ from a plain OfflineDiarizerConfig.
  // Comparing with the plain one would fail in each step that leaves them alone.
  defaults.embedding.pieceSeconds = 1.5;
  defaults.postProcessing.shortTurnSeconds = 0.3;
  EXPECT_EQ(SpeakerLabeler::configurationFor(scratch.path()), defaults);

  // The unknown key "other" must be ignored, and the whole number 10 must be accepted where a
  // floating-point value is wanted.
  touch(file, R"({"constrainedAssignment": false, "warmStartFa": 0.2, "warmStartFb": 10, "threshold": 0.5, "other": 1,)"
              R"("noiseStretch": 1.25, "noiseClearDb": 30, "noiseFullDb": 12})");
  auto config = SpeakerLabeler::configurationFor(scratch.path());
  EXPECT_FALSE(config.clustering.constrainedAssignment);
  EXPECT_EQ(config.clustering.warmStartFa, 0.2);
  EXPECT_EQ(config.clustering.warmStartFb, 10.0);
  EXPECT_EQ(config.clustering.threshold, 0.5);
  EXPECT_EQ(config.clustering.noiseStretch, 1.25);
  EXPECT_EQ(config.clustering.noiseClearDb, 30.0);
  EXPECT_EQ(config.clustering.noiseFullDb, 12.0);
  // Nothing outside the clustering values changes.
  config.clustering = dezerezizi::OfflineDiarizerConfig{}.clustering;
  EXPECT_EQ(config, defaults);
  // Short local speakers are embedded only when the pack says so.
  EXPECT_FALSE(config.embedding.embedShortSpeakers);
  // Writing the file again replaces its content, so the clustering values of the step before must
  // be back at their defaults: nothing is kept from one reading to the next.
  touch(file, R"({"embedShortSpeakers": true})");
  config = SpeakerLabeler::configurationFor(scratch.path());
  EXPECT_TRUE(config.embedding.embedShortSpeakers);
  config.embedding.embedShortSpeakers = false;
  EXPECT_EQ(config, defaults);
  // The metric under which a change of pitch joins two clusters: long
  // enough (19 × 19 values) to be held packed, read whole and in order.
  std::string metric;
  // In a 19 by 19 matrix stored row by row, the diagonal entry of row r is at 19r + r = 20r, hence
  // i % 20. The other values repeat with period 7, so a lost or shifted element shows. All are
  // multiples of 1/8, which to_string writes exactly and a double holds exactly, so plain equality
  // works.
  for (int i = 0; i < 361; ++i) metric += (i ? "," : "") + std::to_string(i % 20 == 0 ? 2.5 : 0.125 * (i % 7));
  touch(file, R"({"pitchMergeDistance": 32.5, "pitchMetric": [)" + metric + "]}");
  config = SpeakerLabeler::configurationFor(scratch.path());
  ASSERT_EQ(config.clustering.pitchMetric.size(), 361u);
  for (std::size_t i = 0; i < 361; ++i) EXPECT_EQ(config.clustering.pitchMetric[i], i % 20 == 0 ? 2.5 : 0.125 * (i % 7)) << i;
  EXPECT_EQ(config.clustering.pitchMergeDistance, 32.5);
  config.clustering.pitchMetric.clear();
  config.clustering.pitchMergeDistance = 0;
  EXPECT_EQ(config, defaults);
  // The largest move of a whole voice that still joins two clusters.
  touch(file, R"({"shiftMergeCents": 225, "shiftAgreementCents": 60, "shiftMatchShare": 0.4})");
  config = SpeakerLabeler::configurationFor(scratch.path());
  EXPECT_EQ(config.clustering.shiftMergeCents, 225);
  EXPECT_EQ(config.clustering.shiftAgreementCents, 60);
  EXPECT_EQ(config.clustering.shiftMatchShare, 0.4);
  config.clustering.shiftMergeCents = 0;
  config.clustering.shiftAgreementCents = defaults.clustering.shiftAgreementCents;
  config.clustering.shiftMatchShare = defaults.clustering.shiftMatchShare;
  EXPECT_EQ(config, defaults);
  // A pack may size the pieces, or leave local speakers whole.
  touch(file, R"({"pieceSeconds": 0})");
  // The pack's 0 overrides the preset 1.5. Once the short-turn value is cleared too, nothing is
  // left that differs from the diarizer's plain defaults.
  config = SpeakerLabeler::configurationFor(scratch.path());
  config.postProcessing.shortTurnSeconds = 0;
  EXPECT_EQ(config, dezerezizi::OfflineDiarizerConfig{});

  struct Case {
    const char* text;
    const char* message;
  };
  // Two kinds of refusal. A value of the wrong JSON type gives "cannot be read"; 0 is not taken
  // for false, nor "10" for a number, and the type is judged before the matrix shape. A value of
  // the right type but out of range gives "cannot be used", followed by the configuration check's
  // own message. That check sees the file merged with the defaults: noiseClearDb 10 is refused
  // against a noiseFullDb of 16 that the file never mentions.
  const Case bad[] = {
      {R"([1])", "Processing failed: The clustering settings in clustering.json cannot be read"},
      {R"({"warmStartFb": "10"})", "Processing failed: The clustering settings in clustering.json cannot be read"},
      {R"({"constrainedAssignment": 0})", "Processing failed: The clustering settings in clustering.json cannot be read"},
      {R"({"embedShortSpeakers": "yes"})", "Processing failed: The clustering settings in clustering.json cannot be read"},
      {R"({"warmStartFb": -1})",
       "Processing failed: The clustering settings in clustering.json cannot be used: Invalid configuration: "
       "clustering warm-start Fa/Fb must be positive (Fa=0.07, Fb=-1.0)"},
      {R"({"noiseStretch": "1.2"})", "Processing failed: The clustering settings in clustering.json cannot be read"},
      {R"({"noiseStretch": 1.2, "noiseClearDb": 10})",
       "Processing failed: The clustering settings in clustering.json cannot be used: Invalid configuration: "
       "clustering.noiseClearDb must lie above clustering.noiseFullDb (clear=10.0, full=16.0)"},
      {R"({"pieceSeconds": -1})",
       "Processing failed: The clustering settings in clustering.json cannot be used: Invalid configuration: "
       "embedding.pieceSeconds must be >= 0"},
      {R"({"pitchMetric": 1})", "Processing failed: The clustering settings in clustering.json cannot be read"},
      {R"({"pitchMetric": [1, "0", 0, 1]})", "Processing failed: The clustering settings in clustering.json cannot be read"},
      {R"({"pitchMetric": [1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "x"]})",
       "Processing failed: The clustering settings in clustering.json cannot be read"},
      {R"({"pitchMetric": [1, 0, 0]})",
       "Processing failed: The clustering settings in clustering.json cannot be used: Invalid configuration: "
       "clustering.pitchMetric must be a square matrix, got 3 values"},
      {R"({"pitchMergeDistance": -2})",
       "Processing failed: The clustering settings in clustering.json cannot be used: Invalid configuration: "
       "clustering.pitchMergeDistance must be finite and >= 0, got -2.0"},
      {R"({"shiftMergeCents": "200"})", "Processing failed: The clustering settings in clustering.json cannot be read"},
      {R"({"shiftMergeCents": 1500})",
       "Processing failed: The clustering settings in clustering.json cannot be used: Invalid configuration: "
       "clustering.shiftMergeCents must be within [0, 1200], got 1500.0"},
      {R"({"shiftAgreementCents": -5})",
       "Processing failed: The clustering settings in clustering.json cannot be used: Invalid configuration: "
       "clustering.shiftAgreementCents must be within (0, 1200], got -5.0"},
      {R"({"shiftMatchShare": 1.5})",
       "Processing failed: The clustering settings in clustering.json cannot be used: Invalid configuration: "
       "clustering.shiftMatchShare must be within (0, 1], got 1.5"},
      {R"({"threshold": 3})",
       "Processing failed: The clustering settings in clustering.json cannot be used: Invalid configuration: "
       "clustering.threshold must be within (0, 2], got 3.0"},
  };
  for (const Case& c : bad) {
    touch(file, c.text);
    try {
      SpeakerLabeler::configurationFor(scratch.path());
      ADD_FAILURE() << c.text;
    } catch (const OfflineDiarizationError& error) {
      EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::processingFailed) << c.text;
      EXPECT_EQ(std::string(error.what()), c.message) << c.text;
    }
  }
  // As with the PLDA file, text that is not JSON passes on the parser's error unwrapped.
  touch(file, "{\"warmStartFb\": ");
  EXPECT_THROW(
      try { SpeakerLabeler::configurationFor(scratch.path()); } catch (const OfflineDiarizationError&) {
        FAIL() << "wrapped";
      },
      std::exception);
}

TEST(SpeakerLabeler, TurnsFromSegments) {
  const auto nan = std::nan("");
  // Z and X have a time that is not finite, Y has no length and W ends before it starts, so all
  // four are dropped. The rest are sorted by start and numbered in order of first appearance: B,
  // starting at 0, becomes 0 and A becomes 1, although a later B segment comes first in the input.
  const auto turns = SpeakerLabeler::turnsFromSegments({{"B", 3, 4},
                                                        {"A", 0.5, 2},
                                                        {"Z", 0, nan},
                                                        {"Y", -1, -1},
                                                        {"X", -INFINITY, 1},
                                                        {"W", 2, 1},
                                                        {"B", 0, 1}});
  EXPECT_EQ(turns, (std::vector<SpeakerTurn>{turn(0, 0, 1), turn(1, 0.5, 2), turn(0, 3, 4)}));
  // Equal times: the identifiers decide the order, and so the numbers.
  EXPECT_EQ(SpeakerLabeler::turnsFromSegments({{"b", 1, 2}, {"a", 1, 2}}),
            (std::vector<SpeakerTurn>{turn(0, 1, 2), turn(1, 1, 2)}));
  EXPECT_TRUE(SpeakerLabeler::turnsFromSegments({}).empty());
}

TEST(SpeakerLabeler, TheSpeakerOfAWord) {
  struct Case {
    const char* name;
    std::vector<SpeakerTurn> turns;
    Word word;
    std::int64_t speaker;
  };
  // Some rows in numbers. In "add up", speaker 1 covers 0.4 s of the word and speaker 2 covers 0.2
  // + 0.2 + 0.05 = 0.45 s, so 2 wins with no turn as long as 1's. The short word 1.0 to 1.02 is
  // widened to 0.985 to 1.035: speaker 1 has 0.02 s there, speaker 2 twice 0.0149 s. In the last
  // row, turns that start later but end long before the word lie between it and the long turn, so
  // a search must not stop at the nearest start.
  const Case cases[] = {
      {"no turns", {}, word(1, 2), 0},
      {"the larger overlap", {turn(1, 0, 1.2), turn(2, 1.2, 3)}, word(1, 2), 2},
      {"equal overlaps go to the smaller number", {turn(2, 0.8, 1.2), turn(1, 1.8, 2.5)}, word(1, 2), 1},
      {"a speaker's turns add up", {turn(1, 0, 1.4), turn(2, 1.4, 1.6), turn(2, 1.6, 1.8), turn(2, 1.8, 1.85)},
       word(1, 2), 2},
      // Only the 0.05 s window around the middle reaches speaker 2's turns.
      {"a short word is judged on 0.05 s around its middle",
       {turn(1, 1.0, 1.02), turn(2, 0.97, 0.9999), turn(2, 1.0201, 1.05)}, word(1.0, 1.02), 2},
      {"between turns the nearest wins", {turn(3, 0, 0.6), turn(1, 1.6, 2)}, word(1, 1.5), 1},
      {"a touching turn is at distance 0", {turn(4, 1, 2), turn(0, 2.6, 3)}, word(2, 2.5), 4},
      {"equal distances go to the smaller number", {turn(5, 0, 0.5), turn(2, 1.5, 2)}, word(0.75, 1.25), 2},
      {"a long early turn is found past short ones",
       {turn(7, 0, 10), turn(1, 0.5, 0.6), turn(2, 0.7, 0.8), turn(3, 8, 8.1)}, word(5, 6), 7},
  };
  for (const Case& c : cases) {
    // The word is labelled alone, so its result cannot depend on neighbouring words.
    const auto words = SpeakerLabeler::assignSpeakers(c.turns, {c.word});
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].speaker, c.speaker) << c.name;
  }
}

TEST(SpeakerLabeler, AssignmentMatchesAFullScan) {
  // The search from the running maximum must find what summing over every
  // turn finds.
  std::mt19937 random(7);
  // The fixed seed makes a failure repeatable; the round and word index in the message then point
  // at the same data again.
  std::uniform_real_distribution<double> at(0, 60), length(0.01, 4);
  std::uniform_int_distribution<int> speaker(0, 3);
  for (int round = 0; round < 50; ++round) {
    std::vector<SpeakerTurn> turns;
    for (int i = 0; i < 30; ++i) {
      const double s = at(random);
      // Every seventh turn may last up to 20 s instead of 4 s. Such turns reach past many later
      // starts, which is the case the running maximum exists for.
      turns.push_back(turn(speaker(random), s, s + length(random) * (i % 7 == 0 ? 5 : 1)));
    }
    std::vector<Word> words;
    for (int i = 0; i < 40; ++i) {
      const double s = at(random);
      // Lengths run from about 0.001 to 0.5 s, so some words fall under 0.05 s and take the
      // widened window.
      words.push_back(word(s, s + length(random) / 8));
    }
    const auto labelled = SpeakerLabeler::assignSpeakers(turns, words);
    for (std::size_t i = 0; i < words.size(); ++i) {
      double from = words[i].start, to = words[i].end;
      // The same widening as in the labeller, written out again so that the expected value does
      // not come from the code under test.
      if (to - from < 0.05) {
        const double middle = (from + to) / 2;
        from = middle - 0.025;
        to = middle + 0.025;
      }
      std::map<std::int64_t, double> totals;
      for (const auto& t : turns) {
        const double overlap = std::min(t.range.end, to) - std::max(t.range.start, from);
        if (overlap > 0) totals[t.speaker] += overlap;
      }
      // A word that no turn overlaps gets its speaker by distance, which this scan does not model;
      // the table of cases above covers it.
      if (totals.empty()) continue;
      // The map is ordered and only a larger total replaces the best, so equal totals go to the
      // smaller number.
      std::int64_t best = totals.begin()->first;
      for (const auto& [s, total] : totals)
        if (total > totals[best]) best = s;
      EXPECT_EQ(labelled[i].speaker, best) << round << " " << i;
    }
  }
}

TEST(SpeakerLabeler, AssignmentKeepsEverythingElse) {
  // The later word comes first on purpose: the result must keep the order of the input and not
  // sort by time. The old speakers 9 and 4 must be replaced, and with no turns at all both become
  // 0.
  std::vector<Word> words = {Word("Hello,", 0.5, 0.9, 0.7f, true, 9), Word("you", 0.2, 0.3, 0.1f, false, 4)};
  const auto labelled = SpeakerLabeler::assignSpeakers({turn(1, 0, 0.4), turn(2, 0.4, 1)}, words);
  ASSERT_EQ(labelled.size(), 2u);
  EXPECT_EQ(labelled[0], Word("Hello,", 0.5, 0.9, 0.7f, true, 2));
  EXPECT_EQ(labelled[1], Word("you", 0.2, 0.3, 0.1f, false, 1));
  EXPECT_EQ(speakersOf(SpeakerLabeler::assignSpeakers({}, words)), (std::vector<std::int64_t>{0, 0}));
}

TEST(SpeakerLabeler, TurnsFromWords) {
  // A pause of exactly 3 s (1 to 4.0) still joins two words of one speaker; 3.01 s starts a new
  // turn.
  EXPECT_EQ(SpeakerLabeler::turnsFromWords({word(0, 1, 2), word(4.0, 5, 2)}), (std::vector<SpeakerTurn>{turn(2, 0, 5)}));
  EXPECT_EQ(SpeakerLabeler::turnsFromWords({word(0, 1, 2), word(4.01, 5, 2)}),
            (std::vector<SpeakerTurn>{turn(2, 0, 1), turn(2, 4.01, 5)}));
  // A word by somebody else ends the turn, even though speaker 0 is back after only 0.3 s.
  EXPECT_EQ(SpeakerLabeler::turnsFromWords({word(0, 1, 0), word(1.1, 1.2, 1), word(1.3, 2, 0)}),
            (std::vector<SpeakerTurn>{turn(0, 0, 1), turn(1, 1.1, 1.2), turn(0, 1.3, 2)}));
  // An earlier-ending word does not shorten the turn.
  EXPECT_EQ(SpeakerLabeler::turnsFromWords({word(0, 3, 1), word(1, 2, 1)}), (std::vector<SpeakerTurn>{turn(1, 0, 3)}));
  EXPECT_TRUE(SpeakerLabeler::turnsFromWords({}).empty());
}

TEST(SpeakerLabeler, WordEnergies) {
  // 0.5 for the first 16000 samples, 0.1 after.
  std::vector<float> samples(32000, 0.5f);
  std::fill(samples.begin() + 16000, samples.end(), 0.1f);
  const auto nan = std::nan("");
  // The energy is the mean of the squared samples: 0.25 in the first second and 0.01 in the
  // second, so the word from 0.5 to 1.5 s gets 0.13. A time that is not finite gives 0 instead of
  // an index computed from it. The last word is widened to 800 samples, where one sample more or
  // less at the level change moves the mean by about 0.0003, within the tolerance.
  const auto energies = SpeakerLabeler::wordEnergies(
      samples, {word(0, 1), word(0.5, 1.5), word(1.5, 1.5), word(nan, 1), word(0, INFINITY), word(-5, 0.25),
                word(3, 4), word(0.99, 1.01)});
  ASSERT_EQ(energies.size(), 8u);
  EXPECT_FLOAT_EQ(energies[0], 0.25f);
  EXPECT_FLOAT_EQ(energies[1], (0.25f + 0.01f) / 2);
  EXPECT_FLOAT_EQ(energies[2], 0.01f);  // a point: 0.05 s around it
  EXPECT_EQ(energies[3], 0.0f);
  EXPECT_EQ(energies[4], 0.0f);
  EXPECT_FLOAT_EQ(energies[5], 0.25f);  // clamped to the start
  EXPECT_EQ(energies[6], 0.0f);         // past the end
  // 0.975 … 1.025 s: about 400 samples of each level.
  EXPECT_NEAR(energies[7], (0.25f + 0.01f) / 2, 1e-3);
}

TEST(SpeakerLabeler, LoudestTrack) {
  const std::vector<Word> words = {word(0, 1), word(1, 2), word(2, 3), word(3, 4), word(4, 5)};
  // The first index is the track, the second the word. The second track is one value short, and
  // the missing entry must simply not win: the last word goes to track 2 with 0.9 against 0.4.
  const auto labelled = SpeakerLabeler::assignByLoudestTrack(
      {{1e-11f, 0.2f, 0.0f, 0.3f, 0.4f}, {1e-12f, 0.1f, 0.0f, 0.3f}, {0.0f, 0.05f, 0.0f, 0.1f, 0.9f}}, words);
  // Silent first word: 0; silent third keeps 0; equal maxima: the first.
  EXPECT_EQ(speakersOf(labelled.words), (std::vector<std::int64_t>{0, 0, 0, 0, 2}));
  EXPECT_EQ(labelled.turns, (std::vector<SpeakerTurn>{turn(0, 0, 4), turn(2, 4, 5)}));
  // In the case above the silent word would be 0 with or without carrying over. Here the speaker
  // before it is 1, so the result shows that the number is really kept.
  const auto carried = SpeakerLabeler::assignByLoudestTrack({{0, 0, 0}, {0, 0.5f, 0}}, {word(0, 1), word(1, 2), word(2, 3)});
  EXPECT_EQ(speakersOf(carried.words), (std::vector<std::int64_t>{0, 1, 1}));
}

TEST(SpeakerLabeler, PerTrackLabellingPicksTheLouderTrack) {
  // Each speaker's own track holds their speech loud and the other's
  // bleed at a tenth of it.
  const std::vector<std::pair<std::int64_t, std::pair<double, double>>> script = {
      {0, {0.2, 1.0}}, {1, {1.3, 2.0}}, {1, {2.1, 2.6}}, {0, {3.0, 3.8}}};
  // 64000 samples are 4 s at 16 kHz, enough for the last scripted word, which ends at 3.95 s.
  std::vector<std::vector<float>> tracks(2, std::vector<float>(64000, 0.0f));
  std::vector<Word> words;
  for (const auto& [who, span] : script) {
    for (auto i = static_cast<std::size_t>(span.first * 16000); i < static_cast<std::size_t>(span.second * 16000); ++i) {
      const float tone = static_cast<float>(std::sin(2 * M_PI * 180 * static_cast<double>(i) / 16000));
      // An amplitude ratio of ten is an energy ratio of a hundred, so the choice is clear for
      // every scripted word.
      tracks[static_cast<std::size_t>(who)][i] += 0.3f * tone;
      tracks[static_cast<std::size_t>(1 - who)][i] += 0.03f * tone;
    }
    // Speaker 9 belongs to no track; if it shows up in the result, the word was not labelled.
    words.push_back(word(span.first, span.second, 9));
  }
  words.push_back(word(3.9, 3.95, 9));  // silence on both: keeps speaker 0
  const auto labelled = SpeakerLabeler::labelTracks(tracks, words);
  EXPECT_EQ(speakersOf(labelled.words), (std::vector<std::int64_t>{0, 1, 1, 0, 0}));
  // Speaker 1's two words are 0.1 s apart and become one turn. The silent word takes over speaker
  // 0 and so stretches the last turn to 3.95 s.
  EXPECT_EQ(labelled.turns, (std::vector<SpeakerTurn>{turn(0, 0.2, 1.0), turn(1, 1.3, 2.6), turn(0, 3.0, 3.95)}));
}

TEST(SpeakerLabeler, NothingToLabelTouchesNoPack) {
  const fs::path nowhere = "/nonexistent-tirlow-models";
  // With no samples or no words the path must not even be looked at. The last check proves the
  // path is a bad one: a single word is enough to make the same call throw.
  EXPECT_TRUE(SpeakerLabeler::label({}, nowhere / "revision").empty());
  EXPECT_EQ(SpeakerLabeler::labelWords(std::vector<float>(16000, 0.1f), {}, Layout{nowhere}), SpeakerLabeler::Labelled{});
  EXPECT_THROW(SpeakerLabeler::labelWords(std::vector<float>(16000, 0.1f), {word(0, 1)}, Layout{nowhere}),
               SpeakerLabelerError);
}

TEST(SpeakerLabeler, AModelThatDoesNotLoadFailsBeforeDiarizing) {
  auto scratch = platform::PrivateTempFolder::create("labeller-broken-");
  const auto source = SpeakerLabeler::locateModels(Layout{tirlow::testing::scriptedPacks()});
  // Creates the revision folder without files; the copy then fills it with a working pack, so that
  // only the file overwritten below is at fault.
  const auto folder = revision(revisions(scratch.path()), "main", {});
  fs::copy(source, folder, fs::copy_options::recursive);
  // Without the marker the pack would count as not installed, and the SpeakerLabelerError for that
  // is what the inner catch rejects.
  markInstalled(scratch.path(), "diarizer");
  // The content breaks off in the middle. All required names are still there, so locating succeeds
  // and the error comes from loading the model.
  touch(folder / "Embedding.mlmodelc" / "coremldata.bin", "{\"formatVersion\": 1, \"functions\": [");
  EXPECT_THROW(
      try {
        SpeakerLabeler::labelWords(fixtureSamples("tones"), {word(1, 2)}, Layout{scratch.path()});
      } catch (const SpeakerLabelerError&) { FAIL() << "a load error became a labeller error"; },
      std::exception);
}

// Tests that load the scripted pack and run the diarizer on fixture recordings.
class ScriptedLabeller : public ::testing::Test {
 protected:
  static fs::path models() { return SpeakerLabeler::locateModels(Layout{tirlow::testing::scriptedPacks()}); }
};

TEST_F(ScriptedLabeller, LoadsThePack) {
  const auto loaded = SpeakerLabeler::loadModels(models());
  EXPECT_FALSE(loaded.pldaPsi.empty());
  EXPECT_GE(loaded.compilationDuration, 0.0);
  EXPECT_EQ(loaded.fbankModel.configuration().computeUnits, platform::ml::ComputeUnits::cpuOnly);
  EXPECT_EQ(loaded.segmentationModel.configuration().computeUnits, platform::ml::ComputeUnits::all);
  EXPECT_TRUE(loaded.embeddingModel.configuration().allowLowPrecisionAccumulationOnGPU);
}

// A quit during preparing stops the load between two models, not after all four.
TEST_F(ScriptedLabeller, AStoppedLoadEndsCancelled) {
  // The stop is requested before the call, so the result does not depend on timing. Both the load
  // alone and the whole labelling must report Cancelled, not an error of the diarizer.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(SpeakerLabeler::loadModels(models(), std::nullopt, stop.get_token()), platform::Cancelled);
  EXPECT_THROW(SpeakerLabeler::label(fixtureSamples("tones"), models(), std::nullopt, stop.get_token()),
               platform::Cancelled);
}

TEST_F(ScriptedLabeller, SilenceHasNoTurns) {
  EXPECT_TRUE(SpeakerLabeler::label(fixtureSamples("silence"), models()).empty());
}

TEST_F(ScriptedLabeller, VoicesGetTheirSpeakers) {
  // Words laid over the fixtures' known turns (espeak-ng voices of
  // different pitch, and the three tone speakers). The three-voice fixture
  // is left out: the scripted diarizer hears nothing of its first turn.
  for (const std::string name : {"voices-two", "tones"}) {
    const auto [words, who] = wordsOverTurns(fixtureTurns(name));
    const auto labelled =
        SpeakerLabeler::labelWords(fixtureSamples(name), words, Layout{tirlow::testing::scriptedPacks()});
    ASSERT_EQ(labelled.words.size(), words.size());
    // One word in twenty may be wrong, which leaves room for words at the edge of a turn.
    EXPECT_GE(shareLabelledRight(labelled.words, who), 0.95) << name;
    std::set<std::int64_t> speakers;
    for (const auto& w : labelled.words) speakers.insert(w.speaker);
    EXPECT_EQ(speakers.size(), name == "voices-two" ? 2u : 3u) << name;
    // The turns returned are those of the labelled words, not the diarizer's own, so both halves
    // of the result agree.
    EXPECT_EQ(labelled.turns, SpeakerLabeler::turnsFromWords(labelled.words));
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(labelled.words[i].start, words[i].start);
      EXPECT_EQ(labelled.words[i].text, words[i].text);
    }
  }
}

TEST_F(ScriptedLabeller, ASampleSourceGivesTheTurnsOfItsSamples) {
  for (const std::string name : {"voices-two", "tones-pair", "silence"}) {
    const auto samples = fixtureSamples(name);
    const auto expected = SpeakerLabeler::label(samples, models());
    // Without this check the comparison below would also pass if both ways found nothing.
    EXPECT_EQ(expected.empty(), name == "silence") << name;
    EXPECT_EQ(
        SpeakerLabeler::labelFromSource(std::make_shared<const dezerezizi::ArrayAudioSampleSource>(samples), models()),
        expected)
        << name;
  }
  // No samples: nothing loaded, as from memory.
  const auto nowhere = std::filesystem::path("/nonexistent");
  EXPECT_TRUE(
      SpeakerLabeler::labelFromSource(std::make_shared<const dezerezizi::ArrayAudioSampleSource>(), nowhere).empty());
}

TEST_F(ScriptedLabeller, CrossTalkCoversTheToneOverlap) {
  // A low turn 0.5 to 8.0 s and a high one 6.0 to 12.0 s.
  const auto turns = SpeakerLabeler::label(fixtureSamples("tones-pair"), models());
  std::set<std::int64_t> speakers;
  for (const auto& t : turns) speakers.insert(t.speaker);
  EXPECT_EQ(speakers.size(), 2u);
  const auto regions = RegionFinder::crossTalk(turns);
  double covered = 0;
  // The true overlap is 6.0 to 8.0 s; each region is cut to it before adding. A region from 5.8 to
  // 7.9 s adds 1.9 s here and 0.2 s to the part outside. At least 1.8 s must be found, with at
  // most 0.5 s too much.
  for (const auto& r : regions) covered += std::max(0.0, std::min(r.end, 8.0) - std::max(r.start, 6.0));
  EXPECT_GE(covered, 0.9 * 2.0);
  double outside = 0;
  for (const auto& r : regions) outside += (r.end - r.start) - std::max(0.0, std::min(r.end, 8.0) - std::max(r.start, 6.0));
  EXPECT_LE(outside, 0.5);
}

// Requests a stop as a log line beginning with `prefix` is written.
class StopOnLog final : public platform::log::Sink {
 public:
  // Copies of a stop_source share one stop state, so a request made through this copy reaches the
  // token the test passed on.
  StopOnLog(std::string prefix, std::stop_source source) : prefix_(std::move(prefix)), source_(std::move(source)) {}
  void write(const platform::log::Entry& entry) override {
    // A second matching line does no harm: a request after the first has no effect.
    if (entry.message.starts_with(prefix_)) source_.request_stop();
  }

 private:
  std::string prefix_;
  std::stop_source source_;
};

// Cancelling once the windows are all segmented, as the diarizer starts
// clustering, ends the labelling there instead of after the whole
// diarization.
TEST_F(ScriptedLabeller, AStopAfterSegmentationEndsTheLabelling) {
  const auto samples = fixtureSamples("tones");
  // Sinks, settings and level belong to the whole process. They are saved here and restored below,
  // or later tests would log through this sink.
  const auto sinks = platform::log::sinks();
  const auto settings = platform::log::settings();
  const auto level = dezerezizi::AppLogger::minimumLevel();
  // Both loggers must let debug lines through. If either held the line back, the sink would never
  // see it and the labelling would run to its end.
  platform::log::setSettings({platform::log::LogType::debug, true});
  dezerezizi::AppLogger::setMinimumLevel(dezerezizi::AppLogger::Level::debug);
  std::stop_source stop;
  // The prefix has to match what the diarizer logs as it starts clustering; whoever rewords that
  // message must change it here too.
  platform::log::setSinks({std::make_shared<StopOnLog>("Clustering will use ", stop)});
  // EXPECT and not ASSERT, so that a failure still reaches the lines that restore the log setup.
  EXPECT_THROW(SpeakerLabeler::label(samples, models(), std::nullopt, stop.get_token()), platform::Cancelled);
  // Shows that the log line was really written and the cancellation came from it.
  EXPECT_TRUE(stop.stop_requested());
  platform::log::setSinks(sinks);
  platform::log::setSettings(settings);
  dezerezizi::AppLogger::setMinimumLevel(level);
  // A cancelled run must leave nothing behind that spoils the next one: the same samples without a
  // token give turns.
  EXPECT_FALSE(SpeakerLabeler::label(samples, models()).empty());
}

