/*
 * Tests the way from a language code to log probabilities: the code picks an installed pack
 * folder, its vocab.json is checked as a contract, the folder is loaded with its model, and
 * samples become rows of class scores. Rejected packs and answers are compared as whole errors or
 * by their exact reason text, so a changed wording fails here too. Pack lookup works on temporary
 * folders written by the tests, while loading and scoring read prepared model folders below one
 * root set at build time. The last tests call one predictor or aligner from several threads and
 * check the results only after joining them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <span>
#include <thread>
#include <vector>

#include "TirlowEngine/Analysis/CtcAligner.h"
#include "TirlowEngine/Analysis/CtcPredictor.h"
#include "TirlowEngine/LanguagePacks/PackRecipe.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/ml/Errors/ModelError.h"
#include "platform/ml/Model/Model.h"

namespace {

namespace fs = std::filesystem;
using tirlow::CTCAligner;
using tirlow::CTCAlignerError;
using Case = CTCAlignerError::Case;

// The folder comes from a macro that the build must define. The three paths after it are built
// from this one, so it has to stay first: objects in one source file are initialized in the order
// they are written.
const fs::path modelsDir = TIRLOW_ALIGNER_MODELS_DIR;
const fs::path scriptedRoot = modelsDir / "scripted" / "models";
const fs::path toneFolder = modelsDir / "scripted" / "tone-alphabet";
const fs::path brokenDir = modelsDir / "broken";

// Missing parent folders are created first, because opening a stream for writing does not create
// them. The stream is a temporary that closes at the end of its statement, so the file is complete
// when the function returns.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Runs f and returns the aligner error it throws, so that a test can compare the error as a value.
// Any other exception passes through and fails the test. If nothing is thrown, the failure is
// recorded without stopping, and a placeholder error lets the caller's comparison go on.
template <class F>
CTCAlignerError alignerError(F&& f) {
  try {
    f();
  } catch (const CTCAlignerError& error) {
    return error;
  }
  ADD_FAILURE() << "no CTCAlignerError";
  return CTCAlignerError::unexpectedModelOutput("none");
}

TEST(CtcAlignerPack, PackIdentifierIsTheLowerCasedFirstSubtag) {
  // Both "-" and "_" separate subtags, and leading separators are skipped: "-_de-AT" gives "de". A
  // code with no subtag at all still gives the bare prefix "align-" and no error.
  const std::pair<const char*, const char*> cases[] = {
      {"en-US", "align-en"}, {"EN", "align-en"}, {"en_gb", "align-en"}, {"pt_BR", "align-pt"},
      {"", "align-"},        {"-_de-AT", "align-de"}, {"__", "align-"}, {"sr-Latn-RS", "align-sr"},
  };
  for (const auto& [code, id] : cases) EXPECT_EQ(CTCAligner::packID(code), id) << code;
}

TEST(CtcAlignerPack, LocatesTheInstalledTonePack) {
  // Where the store writes the pack's content.
  const auto* recipe = tirlow::PackRecipe::find(tirlow::PackRecipe::builtIn(), "align-en");
  EXPECT_EQ(CTCAligner::locatePack("en-US", scriptedRoot), scriptedRoot / "align-en" / recipe->outPath);

  const CTCAlignerError missing = alignerError([] { CTCAligner::locatePack("de_AT", scriptedRoot); });
  // The error carries the code as the caller wrote it, "de_AT", not the reduced "de" or the pack
  // identifier.
  EXPECT_EQ(missing, CTCAlignerError::packNotInstalled("de_AT", scriptedRoot));
  EXPECT_EQ(std::string(missing.what()),
            "The word aligner for \"de_AT\" is not installed in " + scriptedRoot.string() + ".");
}

TEST(CtcAlignerPack, ALanguageCodeThatIsNoFolderNameFindsNothing) {
  auto temp = platform::PrivateTempFolder::create("aligner-");
  // A marker one level up that a code with a slash would reach.
  writeText(temp.path() / "align-x" / "y" / ".installed", R"({"version":"1"})");
  // With the marker above, this makes a complete pack at the place where "align-" plus "x/y" would
  // lead as a path. The lookup would therefore succeed if the code were joined to the root
  // unchecked.
  writeText(temp.path() / "align-x" / "y" / "packs" / "align-x" / "y" / "1" / "vocab.json", "{}");
  for (const char* code : {"x/y", ".hidden", "x\0y"}) {
    EXPECT_EQ(alignerError([&] { CTCAligner::locatePack(code, temp.path()); }).errorCase(), Case::packNotInstalled)
        << code;
  }
  EXPECT_EQ(alignerError([&] { CTCAligner::locatePack("", temp.path()); }).errorCase(), Case::packNotInstalled);
}

TEST(CtcAlignerPack, TheVersionsFolderMustHoldExactlyOneVersion) {
  auto temp = platform::PrivateTempFolder::create("aligner-");
  const fs::path pack = temp.path() / "align-de";
  const fs::path versions = pack / "packs" / "align-de";
  // The marker says version 2 while the only version folder below is 1.0, and the pack is still
  // found. The marker shows that the pack is installed; it does not choose the folder.
  writeText(pack / ".installed", R"({"version":"2"})");
  // This and the next entries must not count as versions: a dot folder even though it holds a
  // vocab.json, a plain file, and a folder without a vocab.json. Only 1.0 is left.
  writeText(versions / ".hidden" / "vocab.json", "{}");
  writeText(versions / ".DS_Store", "");
  writeText(versions / "1.0" / "vocab.json", "{}");
  writeText(versions / "old" / "notes.txt", "");
  EXPECT_EQ(CTCAligner::locatePack("de", temp.path()), versions / "1.0");

  // A second version is an error, not a reason to pick the newer one. The count of 2 also shows
  // that the hidden and the old folder are still left out.
  writeText(versions / "2.0" / "vocab.json", "{}");
  CTCAlignerError two = alignerError([&] { CTCAligner::locatePack("de", temp.path()); });
  EXPECT_EQ(two, CTCAlignerError::invalidPack(pack, "expected one pack version in packs/align-de, found 2"));
  EXPECT_EQ(std::string(two.what()), "The word aligner in " + pack.string() +
                                         " cannot be used: expected one pack version in packs/align-de, found 2.");

  // This removes the versions folder itself but leaves the marker, so a missing folder has to read
  // as zero versions.
  fs::remove_all(versions);
  EXPECT_EQ(alignerError([&] { CTCAligner::locatePack("de", temp.path()); }).reason(),
            "expected one pack version in packs/align-de, found 0");

  // Without a readable marker the pack is not installed.
  writeText(pack / ".installed", "{}");
  EXPECT_EQ(alignerError([&] { CTCAligner::locatePack("de", temp.path()); }).errorCase(), Case::packNotInstalled);
}

// A contract that passes every check, with one key replaced or removed.
std::string contractText(const std::string& replace = {}, const std::string& drop = {}) {
  // Values are raw JSON text, which is why strings carry their own quotes. The map also sorts the
  // keys, so the text is the same on each call.
  std::map<std::string, std::string> keys = {
      {"vocab", R"({"<pad>": 0, "|": 1, "A": 2})"},
      {"blank", "0"},
      {"wordDelimiter", "1"},
      {"letterCase", R"("upper")"},
      {"sampleRate", "16000"},
      {"frameSeconds", "0.02"},
      {"minSamples", "400"},
      {"maxSamples", "480000"},
      {"input", R"("audio")"},
      {"output", R"("log_probs")"},
      {"unknownKey", R"([1, 2])"},
  };
  // Splits at the first "=", so the value may contain more of them. "blank=3" overwrites a key,
  // while "computeUnits=\"all\"" adds one that the base contract does not have. The value goes in
  // unquoted, which lets a test give a wrong type or null.
  if (!replace.empty()) {
    const auto colon = replace.find('=');
    keys[replace.substr(0, colon)] = replace.substr(colon + 1);
  }
  if (!drop.empty()) keys.erase(drop);
  std::string text = "{";
  // The text has length 1 only before the first entry, so each later one gets the comma in front.
  for (const auto& [key, value] : keys) text += (text.size() > 1 ? ", \"" : "\"") + key + "\": " + value;
  return text + "}";
}

TEST(CtcAlignerContract, ChecksInOrderWithOneReasonEach) {
  // Nothing has to exist at this path: the contract is read from the text, and the path only goes
  // into the error.
  const fs::path file = "/packs/align-de/1.0/vocab.json";
  const std::string missing = "it is not a valid vocabulary file (The data couldn\u2019t be read because it is missing.)";
  const std::string format =
      "it is not a valid vocabulary file (The data couldn\u2019t be read because it isn\u2019t in the correct format.)";
  struct Case {
    std::string text;
    std::string reason;
  };
  // A null counts as missing, not as a wrong type. Three tokens need the ids 0, 1 and 2, so 0, 1,
  // 3 fails, and so does a repeated 0. An empty vocabulary passes the id check and fails at the
  // next one, since blank 0 is not among zero tokens. A maxSamples of 399 is one below minSamples.
  const Case cases[] = {
      {"{\"vocab\": ", format},
      {"[]", format},
      {contractText("blank=\"0\""), format},
      {contractText("vocab={\"A\": 0.5}"), format},
      {contractText({}, "frameSeconds"), missing},
      {contractText("input=null"), missing},
      {contractText("sampleRate=22050") .replace(1, 0, "\"letterCase\": \"title\", "),
       "it is for 22050 Hz audio, not 16 kHz"},
      {contractText("unicodeNormalization=\"NFD\""), "it asks for NFD text, not NFC"},
      {contractText("letterCase=\"title\""), "unknown letter case \"title\""},
      {contractText("computeUnits=\"all\""),
       "it asks for compute units \"all\", which this version does not run; it takes \"cpuOnly\""},
      {contractText("vocab={\"a\": 0, \"b\": 1, \"c\": 3}"), "the vocabulary's ids are not 0 to 2, each once"},
      {contractText("vocab={\"a\": 0, \"b\": 0}"), "the vocabulary's ids are not 0 to 1, each once"},
      {contractText("vocab={}"), "the blank is not one of the tokens"},
      {contractText("blank=3"), "the blank is not one of the tokens"},
      {contractText("wordDelimiter=-1"), "the word delimiter is not one of the tokens"},
      {contractText("minSamples=0"), "the frame length or the window limits make no sense"},
      {contractText("frameSeconds=0"), "the frame length or the window limits make no sense"},
      {contractText("maxSamples=399"), "the frame length or the window limits make no sense"},
  };
  for (const Case& c : cases) {
    const CTCAlignerError error = alignerError([&] { CTCAligner::Contract::read(c.text, file); });
    EXPECT_EQ(error, CTCAlignerError::invalidPack(file, c.reason)) << c.text << "\n" << error.what();
  }
}

TEST(CtcAlignerContract, ValidFilesAndTheirDefaults) {
  const fs::path file = "vocab.json";
  // The base contract contains an unknown key and no computeUnits, so this also shows that unknown
  // keys are ignored and that cpuOnly is the default.
  const auto plain = CTCAligner::Contract::read(contractText(), file);
  EXPECT_EQ(plain.vocabulary.size(), 3u);
  EXPECT_EQ(plain.vocabulary.at("|"), 1);
  EXPECT_EQ(plain.wordDelimiter, 1);
  EXPECT_EQ(plain.letterCase, CTCAligner::Contract::LetterCase::upper);
  EXPECT_EQ(plain.computeUnits, CTCAligner::Contract::ComputeUnits::cpuOnly);
  EXPECT_TRUE(plain.replacements.empty());
  EXPECT_EQ(plain.inputName, "audio");
  EXPECT_EQ(plain.outputName, "log_probs");
  EXPECT_DOUBLE_EQ(plain.frameSeconds, 0.02);

  // Equal limits of 400 and 400 are allowed; 399 in the test above is the first value refused.
  EXPECT_NO_THROW(CTCAligner::Contract::read(contractText("maxSamples=400"), file));
  EXPECT_NO_THROW(CTCAligner::Contract::read(contractText("computeUnits=\"cpuOnly\""), file));
  EXPECT_NO_THROW(CTCAligner::Contract::read(contractText("unicodeNormalization=\"NFC\""), file));
  // The delimiter is optional: absent and null both leave it empty, whereas a null input name is
  // an error.
  EXPECT_FALSE(CTCAligner::Contract::read(contractText({}, "wordDelimiter"), file).wordDelimiter);
  EXPECT_FALSE(CTCAligner::Contract::read(contractText("wordDelimiter=null"), file).wordDelimiter);
  EXPECT_EQ(CTCAligner::Contract::read(contractText("letterCase=\"lower\""), file).letterCase,
            CTCAligner::Contract::LetterCase::lower);

  const auto replaced = CTCAligner::Contract::read(contractText("replacements={\"\u00df\": \"SS\", \"\u00c6\": \"AE\"}"), file);
  using R = CTCAligner::Contract::Replacement;
  // The contract text names U+00DF first, yet U+00C6 is expected first: replacements come out
  // sorted by their key, not in file order.
  EXPECT_EQ(replaced.replacements, (std::vector<R>{{"\u00c6", "AE"}, {"\u00df", "SS"}}));
}

TEST(CtcAlignerLoad, EachBrokenFolderGivesItsReason) {
  const std::string missing = "it is not a valid vocabulary file (The data couldn\u2019t be read because it is missing.)";
  const std::string format =
      "it is not a valid vocabulary file (The data couldn\u2019t be read because it isn\u2019t in the correct format.)";
  struct Case {
    const char* folder;
    bool onVocabulary;  // the reason names vocab.json, not the folder
    std::string reason;
  };
  const Case cases[] = {
      {"no-vocabulary", false, "vocab.json is missing"},
      {"no-model", false, "Aligner.mlmodelc is missing"},
      {"unknown-output", false, "the model has no input \"audio\" and output \"logits\""},
      {"unknown-input", false, "the model has no input \"samples\" and output \"log_probs\""},
      {"not-json", true, format},
      {"wrong-type", true, format},
      {"no-frame-length", true, missing},
      {"rate-and-case", true, "it is for 22050 Hz audio, not 16 kHz"},
      {"normalization", true, "it asks for NFD text, not NFC"},
      {"letter-case", true, "unknown letter case \"title\""},
      {"compute-units", true, "it asks for compute units \"all\", which this version does not run; it takes \"cpuOnly\""},
      {"ids", true, "the vocabulary's ids are not 0 to 28, each once"},
      {"blank", true, "the blank is not one of the tokens"},
      {"delimiter", true, "the word delimiter is not one of the tokens"},
      {"window-limits", true, "the frame length or the window limits make no sense"},
  };
  for (const Case& c : cases) {
    const fs::path folder = brokenDir / c.folder;
    const CTCAlignerError error = alignerError([&] { CTCAligner::load(folder); });
    // Problems inside the vocabulary name the file, while a missing file or a model that does not
    // fit the contract names the folder.
    EXPECT_EQ(error, CTCAlignerError::invalidPack(c.onVocabulary ? folder / "vocab.json" : folder, c.reason))
        << c.folder << ": " << error.what();
  }
}

TEST(CtcAlignerLoad, FolderProblemsAndModelErrors) {
  // An address and an empty path are refused with a reason of their own, different from the one
  // for a folder that does not exist. A path to an existing file counts as no folder.
  EXPECT_EQ(alignerError([] { CTCAligner::load("https://models.example/align-en/1.0"); }).reason(),
            "a pack is a folder on this computer");
  EXPECT_EQ(alignerError([] { CTCAligner::load(""); }).reason(), "a pack is a folder on this computer");
  EXPECT_EQ(alignerError([] { CTCAligner::load(brokenDir / "absent"); }),
            CTCAlignerError::invalidPack(brokenDir / "absent", "there is no such folder"));
  EXPECT_EQ(alignerError([] { CTCAligner::load(toneFolder / "vocab.json"); }).reason(), "there is no such folder");
  // A model that does not load passes its own error through.
  try {
    // alignerError cannot be used here, since it catches only the aligner's own error and this one
    // must arrive unwrapped.
    CTCAligner::load(brokenDir / "damaged-model");
    ADD_FAILURE() << "loaded a damaged model";
  } catch (const platform::ml::ModelError& error) {
    EXPECT_EQ(error.code(), platform::ml::ModelError::Code::invalidModel);
  }
}

std::vector<float> tone(double frequency, std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t n = 0; n < count; ++n) {
    samples[n] = static_cast<float>(0.3 * std::sin(2 * 3.14159265358979 * frequency * static_cast<double>(n) / 16000));
  }
  return samples;
}

TEST(CtcAlignerModel, ScoresToneFramesAsLettersAndQuietAsBlank) {
  const CTCAligner aligner = CTCAligner::load(toneFolder);
  EXPECT_EQ(aligner.predictions, 2);
  std::vector<float> samples(3200, 0.0f);  // 10 frames: quiet, then "C" (600 Hz) from frame 4
  const auto c = tone(600, 1920);
  // One frame is 0.02 s at 16 kHz, or 320 samples, so 1280 is the start of frame 4. The tone's
  // 1920 samples end exactly at 3200; a longer one would be copied past the end of the vector.
  std::copy(c.begin(), c.end(), samples.begin() + 1280);
  const CTCAligner::LogProbabilities out = aligner.model(samples);
  ASSERT_EQ(out.frames, 10);
  ASSERT_EQ(out.classes, 29);
  for (std::int64_t t = 0; t < out.frames; ++t) {
    // Scores lie frame after frame, so frame 4 starts at value 4 x 29 = 116. The offset of the
    // largest score in the row is the class id, and id 0 is expected for the quiet frames.
    const float* row = out.values.data() + t * out.classes;
    const auto best = std::max_element(row, row + out.classes) - row;
    EXPECT_EQ(best, t < 4 ? 0 : aligner.contract.vocabulary.at("C")) << "frame " << t;
  }
}

TEST(CtcAlignerModel, AnswersOfTheWrongFormAreUnexpected) {
  const std::vector<float> samples(1600, 0.0f);
  EXPECT_EQ(alignerError([&] { CTCAligner::load(brokenDir / "wide-output").model(samples); }),
            CTCAlignerError::unexpectedModelOutput("an array of 65568 values shaped [1, 5, 30], expected 1 x frames x "
                                                   "29 floats"));
  // The shape is the expected one here, 1600 / 320 = 5 frames of 29 classes, so the element type
  // alone must be enough to refuse the answer.
  const CTCAlignerError half = alignerError([&] { CTCAligner::load(brokenDir / "half-output").model(samples); });
  EXPECT_EQ(std::string(half.what()),
            "The word aligner's model gave an unexpected answer: an array of 65552 values shaped [1, 5, 29], expected "
            "1 x frames x 29 floats.");

  auto model = platform::ml::Model::load(toneFolder / "Aligner.mlmodelc");
  // The predictor is built directly because loading a pack already refuses an output name that the
  // model does not have.
  tirlow::Predictor predictor({model}, "audio", "scores", 29);
  EXPECT_EQ(alignerError([&] { predictor.predict(samples); }),
            CTCAlignerError::unexpectedModelOutput("no \"scores\" array"));
}

TEST(CtcAlignerModel, StridedAnswersReadLikeContiguousOnes) {
  // [1, 3, 2] stored with frames and classes swapped in memory.
  std::vector<float> dense = {0, 1, 10, 11, 20, 21};
  std::vector<float> swapped = {0, 10, 20, 1, 11, 21};
  const platform::ml::MultiArray contiguous(dense.data(), {1, 3, 2}, platform::ml::MultiArrayDataType::float32, {6, 2, 1});
  // Frame t, class c is at t x 1 + c x 3: frame 1, class 1 is at 4, which holds 11. The stride of
  // 99 belongs to a dimension of size 1, whose index is always 0, so it must have no effect.
  const platform::ml::MultiArray strided(swapped.data(), {1, 3, 2}, platform::ml::MultiArrayDataType::float32, {99, 1, 3});
  const auto a = tirlow::Predictor::copyOutput(contiguous, 2);
  const auto b = tirlow::Predictor::copyOutput(strided, 2);
  EXPECT_EQ(a.values, dense);
  EXPECT_EQ(b.values, dense);
  EXPECT_EQ(b.frames, 3);
}

TEST(CtcAlignerModel, AtMostTwoPredictionsAndNoInstanceLeaks) {
  auto first = platform::ml::Model::load(toneFolder / "Aligner.mlmodelc");
  auto second = platform::ml::Model::load(toneFolder / "Aligner.mlmodelc");
  tirlow::Predictor predictor({first, second}, "audio", "log_probs", 29);
  const std::vector<float> window = tone(500, 16000);
  std::atomic<int> good{0}, failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 4; ++round) {
        try {
          // Every third call is too short for the model and fails.
          const std::size_t n = (i + round) % 3 == 0 ? 10 : window.size();
          const auto out = predictor.predict(std::span<const float>(window).first(n));
          // 16000 samples give 50 frames. An answer of another length is counted in neither total,
          // and the sum of 32 below then fails.
          if (out.frames == 50) ++good;
        } catch (const platform::ml::ModelError&) {
          ++failed;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_GT(good.load(), 0);
  EXPECT_GT(failed.load(), 0);
  EXPECT_EQ(good + failed, 32);
  // All threads are joined, so both instances must be free again, also after the failed calls.
  EXPECT_EQ(predictor.freeCount(), 2u);
  EXPECT_LE(predictor.peakInUse(), 2u);
}

TEST(CtcAlignerModel, TwoWindowsAtOnceShareTheModelAndAnswerAsOneAtATime) {
  std::vector<float> samples(16000, 0.0f);
  const auto c = tone(600, 8000);
  std::copy(c.begin(), c.end(), samples.begin() + 4000);
  // Two window lengths, so that the sessions at once hold different shapes.
  const std::span<const float> windows[] = {samples, std::span<const float>(samples).first(12800)};
  const CTCAligner aligner = CTCAligner::load(toneFolder);
  // The reference answers are computed one at a time, before any thread starts.
  const CTCAligner::LogProbabilities expected[] = {aligner.model(windows[0]), aligner.model(windows[1])};
  ASSERT_EQ(expected[0].frames, 50);
  ASSERT_EQ(expected[1].frames, 40);
  // More callers than predictions, each window several times.
  std::vector<CTCAligner::LogProbabilities> answers(12);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&, i] { answers[i] = aligner.model(windows[i % 2]); });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].frames, expected[i % 2].frames) << "caller " << i;
    EXPECT_EQ(answers[i].classes, expected[i % 2].classes) << "caller " << i;
    // Compared exactly, without a tolerance: running at the same time as others must not change a
    // single value.
    EXPECT_EQ(answers[i].values, expected[i % 2].values) << "caller " << i;
  }
}

}  // namespace
