// The offline unified recogniser's state and lifecycle: loading and its
// compute units, prompts, the broken packs' typed errors, the int8 failure
// line, downloads from the local hub, the streaming contract, clean-up,
// one operation at a time, and custom-vocabulary rescoring with the tone
// CTC pack.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/Unified/UnifiedAsrManager.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/Unified/UnifiedTestSupport.h"
#include "Dezerezizi/tests/Vocabulary/VocabularyTestSupport.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/tests/support/ScopedEnv.h"
#include "platform/ml/Errors/ModelError.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using platform::ml::ModelConfiguration;

namespace {

// This must match the production message to the letter, because the test below requires the logged
// line to begin with it. The underlying error's own text follows and is not pinned here.
const std::string int8Failure =
    "int8 unified encoder failed to load. On some A-series chips (A16 verified) it cannot build an execution plan on "
    "any compute unit even from an intact download \u2014 retry with encoderPrecision: .fp16. Underlying error: ";

// Fixture for the tests that load packs straight from disk. The log sink comes from the base class
// and is shared by each manager a test makes, so log counts add up over the whole test.
class UnifiedOffline : public UnifiedLogCapture {
 protected:
  // The defaults give a CPU-only int8 recogniser with the offline configuration. Passing nullopt
  // is different from passing nothing: it reaches the manager, which then chooses its own default
  // compute units.
  std::unique_ptr<UnifiedAsrManager> make(std::optional<ModelConfiguration> configuration = unitsOf(ComputeUnits::cpuOnly),
                                          UnifiedEncoderPrecision precision = UnifiedEncoderPrecision::int8,
                                          UnifiedConfig config = offlineConfig()) {
    return std::make_unique<UnifiedAsrManager>(std::move(configuration), std::move(config), precision);
  }
  // Keeps error entries alone, in logged order, so a test can demand an exact count without being
  // disturbed by the loading and clean-up messages.
  std::vector<std::string> errorsLogged() const {
    std::vector<std::string> out;
    for (const auto& entry : sink_->entries()) {
      if (entry.type == platform::log::LogType::error) out.push_back(entry.message);
    }
    return out;
  }
  // Forty frames with symbol 13 at frame 3, 14 at frame 5 and 15 at frame 7. The parakeet pack
  // reads them as "hello world this"; the nemotron pack with a French prompt reads the same tones
  // as "bonjour monde c".
  std::vector<float> script_ = unifiedTones(40, {{3, 13}, {5, 14}, {7, 15}});
};

TEST_F(UnifiedOffline, ANewRecogniserIsEmpty) {
  const auto manager = make(std::nullopt);
  // With no configuration given, the manager supplies one that asks for the CPU and the Neural
  // Engine and accepts low-precision accumulation on the GPU.
  const ModelConfiguration configuration = manager->mlConfiguration();
  EXPECT_EQ(configuration.computeUnits, ComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
  EXPECT_FALSE(manager->isLoaded());
  EXPECT_FALSE(manager->promptIdArray());
  EXPECT_FALSE(manager->hasVocabularyBoosting());
  EXPECT_EQ(manager->displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
  // 239360 samples are 187 times 1280, or 14.96 s at 16 kHz, so the "15s" in the display name is a
  // rounded figure.
  EXPECT_EQ(manager->layout().windowSamples(), 239360);
  // The check for loaded models has to stand in front of all four entry points, decodeWindow
  // included, which a caller can reach without going through transcribe.
  for (const auto& work : std::vector<std::function<void()>>{
           [&] { manager->transcribe(script_); }, [&] { manager->transcribeWithResult(script_); },
           [&] { manager->transcribeWithTimings(script_); }, [&] { manager->decodeWindow(script_, 0, 100); }}) {
    EXPECT_EQ(asrErrorOf(work).kind(), ASRError::Kind::notInitialized);
  }
}

TEST_F(UnifiedOffline, LoadingPicksTheComputeUnitsAndLogs) {
  // The one request that gets changed is `all` with int8, which is narrowed to the CPU and the
  // Neural Engine. An explicit cpuAndGPU is respected for int8, and fp16 gets what was asked for,
  // `all` included.
  const struct {
    ComputeUnits asked;
    UnifiedEncoderPrecision precision;
    ComputeUnits encoder;
  } cases[] = {{ComputeUnits::all, UnifiedEncoderPrecision::int8, ComputeUnits::cpuAndNeuralEngine},
               {ComputeUnits::cpuAndGPU, UnifiedEncoderPrecision::int8, ComputeUnits::cpuAndGPU},
               {ComputeUnits::all, UnifiedEncoderPrecision::fp16, ComputeUnits::all},
               {ComputeUnits::cpuOnly, UnifiedEncoderPrecision::fp16, ComputeUnits::cpuOnly}};
  for (const auto& c : cases) {
    const auto manager = make(unitsOf(c.asked), c.precision);
    manager->loadModels(unifiedPack("parakeet"));
    EXPECT_TRUE(manager->isLoaded());
    EXPECT_EQ(manager->encoder()->configuration().computeUnits, c.encoder) << rawValue(c.precision);
    // The decoder and the joint stay on the CPU whatever was asked for; the configuration passed
    // in steers the encoder alone.
    EXPECT_EQ(manager->decoder()->configuration().computeUnits, ComputeUnits::cpuOnly);
    EXPECT_EQ(manager->jointDecision()->configuration().computeUnits, ComputeUnits::cpuOnly);
    // Both encoders sit in the same pack folder, so the file name shows that the precision chose
    // the right one.
    EXPECT_EQ(manager->encoder()->folder().filename(), c.precision == UnifiedEncoderPrecision::int8
                                                             ? "parakeet_unified_encoder_int8.mlmodelc"
                                                             : "parakeet_unified_encoder.mlmodelc");
  }
  EXPECT_TRUE(logged("Loading Parakeet Unified 0.6B offline CoreML models from " + unifiedPack("parakeet").string() +
                     "..."));
  EXPECT_TRUE(logged("Parakeet Unified 0.6B offline models loaded (15 s window, 2 s overlap)."));
}

// The language travels as a one-element int32 array holding its id, 9 for German here. The English
// family has no such input, and its manager must report no prompt even after loading.
TEST_F(UnifiedOffline, TheMultilingualFamilyCarriesItsPrompt) {
  const auto german = make(unitsOf(ComputeUnits::cpuOnly), UnifiedEncoderPrecision::int8,
                           nemotronConfig(NemotronUnifiedLanguage::de));
  german->loadModels(unifiedPack("nemotron"));
  const auto prompt = german->promptIdArray();
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->shape(), (platform::ml::Shape{1}));
  EXPECT_EQ(prompt->dataType(), platform::ml::MultiArrayDataType::int32);
  EXPECT_EQ(prompt->data<std::int32_t>()[0], 9);
  EXPECT_EQ(german->displayName(), "Nemotron Unified ASR 0.6B (de) (offline 15s batch)");
  const auto english = make();
  english->loadModels(unifiedPack("parakeet"));
  EXPECT_FALSE(english->promptIdArray());
}

TEST_F(UnifiedOffline, BrokenPacksGiveTypedErrors) {
  // Each of these packs loads without complaint, so the fault has to be noticed when a model's
  // output is read. A missing output and one of the wrong rank or type have different messages,
  // and the latter name the output concerned.
  const struct {
    const char* pack;
    const char* message;
  } cases[] = {{"encoder-no-length", "Unified encoder failed to produce output"},
               {"encoder-no-output", "Unified encoder failed to produce output"},
               {"encoder-rank-2", "Unified encoder output \"encoder\" has shape"},
               {"encoder-float-length", "Unified encoder output \"encoder_length\" has type float32"},
               {"decoder-no-decoder", "Unified decoder failed"},
               {"decoder-no-h-out", "Unified decoder failed"},
               {"decoder-no-c-out", "Unified decoder failed"},
               {"joint-no-token-id", "Unified joint decision missing token_id"},
               {"joint-float-token-id", "Unified joint decision output \"token_id\" has type float32"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pack);
    const auto manager = make();
    manager->loadModels(brokenUnifiedPack(c.pack));
    const ASRError error = asrErrorOf([&] { manager->transcribeWithResult(script_); });
    EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
    // A substring is enough, since the shape and type messages go on with details of the array
    // that was found.
    EXPECT_NE(error.description().find(c.message), std::string::npos) << error.description();
    // Nothing but the decoder's state changed: the intact pack still reads.
    manager->loadModels(unifiedPack("parakeet"));
    // The same manager is reused on purpose. Loading again replaces the broken models, and
    // whatever the failed run left in the decoder must not colour the next text.
    EXPECT_EQ(manager->transcribe(script_), "hello world this");
  }
}

TEST_F(UnifiedOffline, AnInt8EncoderThatFailsToLoadIsLoggedAndPassedOn) {
  const auto manager = make();
  // The manager logs its hint and lets the original ModelError through, so callers can still tell
  // a model failure from an ASRError.
  EXPECT_THROW(manager->loadModels(brokenUnifiedPack("int8-encoder-unloadable")), platform::ml::ModelError);
  const auto errors = errorsLogged();
  // An assertion rather than an expectation, because the next lines index the first entry.
  ASSERT_EQ(errors.size(), 1u);
  // rfind with position 0 can match at the very start or not at all, which makes it a starts-with
  // test. The length check after it then proves that the underlying error was appended.
  EXPECT_EQ(errors[0].rfind(int8Failure, 0), 0u) << errors[0];
  EXPECT_GT(errors[0].size(), int8Failure.size());
  EXPECT_FALSE(manager->encoder());
  // The fp16 encoder of the same folder loads, and says nothing.
  const auto fp16 = make(unitsOf(ComputeUnits::cpuOnly), UnifiedEncoderPrecision::fp16);
  fp16->loadModels(brokenUnifiedPack("int8-encoder-unloadable"));
  EXPECT_EQ(fp16->transcribe(script_), "hello world this");
  // Still one entry: both managers write to the same sink, so the count shows that the fp16 load
  // added no error of its own.
  EXPECT_EQ(errorsLogged().size(), 1u);
}

TEST_F(UnifiedOffline, WhatLoadedBeforeAFailureStays) {
  // The pack is copied before its vocabulary is removed, as other tests read the original folder.
  auto folder = platform::PrivateTempFolder::create("unified-no-vocabulary-");
  fs::copy(unifiedPack("parakeet"), folder.path() / "pack", fs::copy_options::recursive);
  fs::remove(folder.path() / "pack" / "vocab.json");
  const auto manager = make();
  EXPECT_ANY_THROW(manager->loadModels(folder.path() / "pack"));
  // The three models are in place before the vocabulary is read, and a failure there does not roll
  // them back. Holding the models is therefore not the same as being loaded: isLoaded() stays
  // false and transcribe() refuses to run.
  EXPECT_TRUE(manager->encoder());
  EXPECT_TRUE(manager->decoder());
  EXPECT_TRUE(manager->jointDecision());
  EXPECT_FALSE(manager->isLoaded());
  EXPECT_EQ(asrErrorOf([&] { manager->transcribe(script_); }).kind(), ASRError::Kind::notInitialized);
}

TEST_F(UnifiedOffline, FinishTranscribesTheBufferAndTellsTheCallback) {
  const auto manager = make();
  std::vector<std::string> heard;
  // The callback captures a local vector by reference, so finish() must not be called once that
  // vector is gone.
  manager->setPartialTranscriptCallback([&](const std::string& text) { heard.push_back(text); });
  // Not loaded: the buffer stays.
  manager->appendAudio(AudioPCMBuffer::fromChannels(16000, {script_}));
  EXPECT_EQ(asrErrorOf([&] { manager->finish(); }).kind(), ASRError::Kind::notInitialized);
  // Mono audio at 16 kHz goes into the buffer sample for sample, so the count equals the script's
  // length. finish() has to check for models before it takes the buffer, or this audio would be
  // lost.
  EXPECT_EQ(manager->bufferedSampleCount(), static_cast<std::int64_t>(script_.size()));
  EXPECT_TRUE(heard.empty());

  manager->loadModels(unifiedPack("parakeet"));
  // The audio appended before loading is what gets transcribed here; loading does not clear the
  // buffer.
  EXPECT_EQ(manager->finish(), "hello world this");
  EXPECT_EQ(manager->bufferedSampleCount(), 0);
  EXPECT_EQ(heard, (std::vector<std::string>{"hello world this"}));
  // An empty buffer still finishes, with an empty text.
  EXPECT_EQ(manager->finish(), "");
  // The empty result replaces the previous transcript instead of leaving the old text readable,
  // and the callback hears of it as a second call.
  EXPECT_EQ(manager->currentTranscript(), "");
  EXPECT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard.back(), "");

  // A buffer that cannot be converted leaves the buffer as it was.
  manager->appendAudio(AudioPCMBuffer::fromChannels(48000, {std::vector<float>(4800, 0.0f)}));
  // The stream's resampler keeps its last few samples until the end.
  const std::int64_t before = manager->bufferedSampleCount();
  // 4800 samples at 48 kHz last 0.1 s, which is 1600 samples at 16 kHz. The bounds allow the
  // resampler to hold back fewer than 200 of them.
  EXPECT_GT(before, 1400);
  EXPECT_LE(before, 1600);
  const std::int16_t ints[] = {1, 2, 3};
  EXPECT_THROW(manager->appendAudio(AudioPCMBuffer::fromInterleavedInt16(48000, 3, ints)), AudioConverterError);
  // The count has not moved, so a failed conversion appends no part of its buffer and the audio
  // collected earlier can still be used.
  EXPECT_EQ(manager->bufferedSampleCount(), before);
  manager->reset();
  EXPECT_EQ(manager->bufferedSampleCount(), 0);
}

TEST_F(UnifiedOffline, CallbacksMayReadButNotStartAnotherOperation) {
  const auto manager = make();
  manager->loadModels(unifiedPack("parakeet"));
  std::string read;
  std::optional<ASRError> refused;
  // finish() runs the callback on its own thread while the operation is still in progress. The
  // transcript must be stored before that call, as reading it here has to give the new text and
  // not the previous one.
  manager->setPartialTranscriptCallback([&](const std::string&) {
    read = manager->currentTranscript();
    // The refusal is caught inside the callback so that it does not travel up through finish(),
    // which must still return its text.
    try {
      manager->transcribe(script_);
    } catch (const ASRError& error) {
      refused = error;
    }
  });
  manager->appendAudio(AudioPCMBuffer::fromChannels(16000, {script_}));
  EXPECT_EQ(manager->finish(), "hello world this");
  EXPECT_EQ(read, "hello world this");
  ASSERT_TRUE(refused);
  // A nested call gets an error at once. If it waited for the running operation it would be
  // waiting for its own thread and would hang.
  EXPECT_EQ(refused->kind(), ASRError::Kind::processingFailed);

  // From another thread an operation waits its turn instead.
  std::string other;
  manager->setPartialTranscriptCallback([&](const std::string&) {
    // The thread is joined before the callback returns, so finish() cannot end until this read
    // has. A currentTranscript() that waited for the running operation would deadlock here.
    std::thread([&] { other = manager->currentTranscript(); }).join();
  });
  manager->appendAudio(AudioPCMBuffer::fromChannels(16000, {script_}));
  manager->finish();
  EXPECT_EQ(other, "hello world this");
}

TEST_F(UnifiedOffline, ACancelledTranscriptionStopsBetweenWindows) {
  const auto manager = make();
  manager->loadModels(unifiedPack("parakeet"));
  std::stop_source stop;
  // The stop is requested before the call begins, which makes the outcome independent of timing.
  // It surfaces as platform::Cancelled and not as an ASRError.
  stop.request_stop();
  EXPECT_THROW(manager->transcribe(unifiedTones(400, {}), stop.get_token()), platform::Cancelled);
  // Cancellation belongs to the token of one call. The manager keeps its models and the next call,
  // made without a stopped token, runs normally.
  EXPECT_EQ(manager->transcribe(script_), "hello world this");
}

// Clean-up drops the three models and the buffered audio but not the prompt, so the same object
// can load again and still answer in French.
TEST_F(UnifiedOffline, CleanupReleasesTheModelsAndKeepsThePrompt) {
  const auto manager = make(unitsOf(ComputeUnits::cpuOnly), UnifiedEncoderPrecision::int8,
                            nemotronConfig(NemotronUnifiedLanguage::fr));
  manager->loadModels(unifiedPack("nemotron"));
  manager->appendAudio(AudioPCMBuffer::fromChannels(16000, {script_}));
  manager->cleanup();
  EXPECT_TRUE(logged("UnifiedAsrManager resources cleaned up"));
  EXPECT_FALSE(manager->isLoaded());
  EXPECT_FALSE(manager->encoder());
  EXPECT_FALSE(manager->decoder());
  EXPECT_FALSE(manager->jointDecision());
  EXPECT_TRUE(manager->promptIdArray());
  EXPECT_EQ(manager->bufferedSampleCount(), 0);
  EXPECT_EQ(asrErrorOf([&] { manager->transcribe(script_); }).kind(), ASRError::Kind::notInitialized);
  manager->loadModels(unifiedPack("nemotron"));
  EXPECT_EQ(manager->transcribe(script_), "bonjour monde c");
}

// ---- Rescoring with the tone CTC pack ----

// "hello", then Nystowel (misheard "nistowel") and Holgrimu (heard right),
// two tone frames a piece as the CTC pack hears them.
std::vector<ToneRow> namesScript(std::int64_t from = 0) {
  std::vector<ToneRow> rows{{from + 3, 13}};
  for (const int symbol : {22, 23, 24, 0, 19, 20, 21}) {
    // The position grows with the rows already placed: each piece adds two rows and moves the next
    // one on by four frames. With `from` 0, symbol 22 lands at frames 8 and 9, 23 at 12 and 13,
    // and the last, 21, at 28 and 29, well inside the 60 frames used below.
    const std::int64_t at = from + 6 + 2 * static_cast<std::int64_t>(rows.size());
    if (symbol) rows.push_back({at, symbol}), rows.push_back({at + 1, symbol});
  }
  return rows;
}

// The same audio is read before and after the vocabulary is configured, so a difference in the
// text comes from rescoring alone.
TEST_F(UnifiedOffline, VocabularyRescoringReplacesTheMisheardTerm) {
  const auto manager = make();
  manager->loadModels(unifiedPack("parakeet"));
  const auto audio = unifiedTones(60, namesScript());
  const ASRResult plain = manager->transcribeWithResult(audio);
  // The later checks mean something only if the decoder first gets the name wrong, so the test
  // stops here otherwise. Each piece sounds for two frames yet is written once.
  ASSERT_EQ(plain.text, "hello nistowel holgrimu");

  manager->configureVocabularyBoosting(termsOf({"Nystowel", "Holgrimu"}), toneCtc(), std::nullopt, {});
  EXPECT_TRUE(manager->hasVocabularyBoosting());
  EXPECT_TRUE(logged("Vocabulary boosting configured with 2 terms"));
  const ASRResult boosted = manager->transcribeWithResult(audio);
  // "hello " takes six characters, so the corrected name must start at index 6, exactly where
  // "nistowel" stood.
  EXPECT_EQ(boosted.text.find("Nystowel"), 6u) << boosted.text;
  ASSERT_TRUE(boosted.ctcAppliedTerms);
  EXPECT_NE(std::find(boosted.ctcAppliedTerms->begin(), boosted.ctcAppliedTerms->end(), "Nystowel"),
            boosted.ctcAppliedTerms->end());
  ASSERT_TRUE(boosted.ctcReplacements);
  // The result reports the replacements that were carried out; candidates that rescoring turned
  // down must not appear in the list.
  for (const auto& r : *boosted.ctcReplacements) EXPECT_TRUE(r.shouldReplace);
  ASSERT_TRUE(boosted.ctcDetectedTerms);
  // The decoded tokens still stand behind the confidence and the timings.
  EXPECT_FLOAT_EQ(boosted.confidence, plain.confidence);
  // Rescoring rewrites the text and not the tokens, so after a replacement the timings still spell
  // what was decoded. Code that joins the tokens will not get the boosted text back.
  EXPECT_EQ(boosted.tokenTimings, plain.tokenTimings);
  // The plain and the timed entry points have to apply the same rescoring as transcribeWithResult,
  // or the text would depend on which one was called.
  EXPECT_EQ(manager->transcribe(audio), boosted.text);
  const auto timed = manager->transcribeWithTimings(audio);
  EXPECT_EQ(timed.text, boosted.text);
  EXPECT_EQ(timed.tokenTimings, *plain.tokenTimings);

  // Audio without the terms' evidence is left as decoded.
  EXPECT_EQ(manager->transcribe(script_), "hello world this");
}

TEST_F(UnifiedOffline, AFailedConfigurationKeepsTheSessionThereWas) {
  // CTC models without a tokenizer cannot tokenise the terms.
  const CtcModels untokenised = CtcModels::loadDirect(plantedPair("r2-f32-btv-raw-len"), CtcModelVariant::ctc110m);
  const auto manager = make();
  manager->loadModels(unifiedPack("parakeet"));
  // The first failure happens with no session configured and must not leave a half-built one
  // behind.
  EXPECT_ANY_THROW(manager->configureVocabularyBoosting(termsOf({"Nystowel"}), untokenised, std::nullopt, {}));
  EXPECT_FALSE(manager->hasVocabularyBoosting());
  manager->configureVocabularyBoosting(termsOf({"Nystowel"}), toneCtc(), std::nullopt, {});
  // Now a working session exists. The new one has to be complete before it takes the old one's
  // place, since the error must leave "Nystowel" boosted, as the last line proves by its text.
  EXPECT_ANY_THROW(manager->configureVocabularyBoosting(termsOf({"Holgrimu"}), untokenised, std::nullopt, {}));
  EXPECT_TRUE(manager->hasVocabularyBoosting());
  EXPECT_EQ(manager->transcribe(unifiedTones(60, namesScript())).find("Nystowel"), 6u);
}

// ---- Downloads from the local hub ----

class UnifiedOfflineHub : public HubFixture {
 protected:
  // Points the user data folder into the test's temporary folder, so that a default models
  // directory never lands in the real home. The base class is built first, which is why temp_ can
  // be used in this initialiser.
  platform::test::ScopedEnv dataHome_{"XDG_DATA_HOME", temp_.path().c_str()};
};

TEST_F(UnifiedOfflineHub, DownloadsOnlyTheFilesItNeedsThenLoads) {
  publishPack(Repo::parakeetUnified, unifiedPack("parakeet"));
  for (const auto precision : allUnifiedEncoderPrecisions) {
    SCOPED_TRACE(std::string(rawValue(precision)));
    // Cleared for each precision, so the requests examined below belong to this pass alone even
    // though both passes share one root folder.
    hub_.clearRequests();
    UnifiedAsrManager manager(unitsOf(ComputeUnits::cpuOnly), offlineConfig(), precision);
    manager.downloadAndLoad(root_, std::nullopt, recorder());
    EXPECT_TRUE(manager.isLoaded());
    const fs::path folder = root_ / std::string(Repo(Repo::parakeetUnified).folderName());
    const std::string encoder = offlineConfig().family.encoderFileName(precision);
    EXPECT_EQ(manager.encoder()->folder(), folder / encoder);
    EXPECT_EQ(manager.transcribe(unifiedTones(40, {{3, 13}, {5, 14}, {7, 15}})), "hello world this");
    // No streaming encoder and not the other precision's.
    for (const auto& request : fileRequests()) {
      // Requests for the decoder, the joint and the vocabulary say nothing about the precision, so
      // they are passed over.
      if (request.find("_encoder") == std::string::npos) continue;
      // An .mlmodelc is a folder, so its files are requested beneath it. The slashes on both sides
      // make the whole folder name match, which keeps the int8 and fp16 encoders apart although
      // their names begin alike.
      EXPECT_NE(request.find("/" + encoder + "/"), std::string::npos) << request;
    }
  }
  EXPECT_FALSE(progress().empty());
}

TEST_F(UnifiedOfflineHub, TheNemotronRepositoryServesItsCoremlFolder) {
  // The generated hub layout, as the hub serves it.
  const std::string remote(Repo(Repo::nemotronUnified).remotePath());
  publishFolder(remote, "main", unifiedModels() / "hf" / remote / "resolve" / "main");
  UnifiedAsrManager manager(std::nullopt, nemotronConfig(NemotronUnifiedLanguage::de), UnifiedEncoderPrecision::int8);
  // The configuration given here replaces the one the manager was built with, and
  // mlConfiguration() reports the new one afterwards.
  manager.downloadAndLoad(root_, unitsOf(ComputeUnits::cpuOnly));
  EXPECT_EQ(manager.mlConfiguration().computeUnits, ComputeUnits::cpuOnly);
  // The local copy keeps the repository's "coreml" level, so the models lie one folder deeper than
  // the repository's own folder.
  EXPECT_TRUE(fs::exists(root_ / "nemotron-labs-unified-asr" / "coreml" / "nemotron_unified_decoder.mlmodelc"));
  EXPECT_EQ(manager.transcribe(unifiedTones(40, {{3, 13}, {5, 14}})), "hallo welt");
}

TEST_F(UnifiedOfflineHub, MissingFilesOfflineAreTheHubsError) {
  // Offline mode is a static switch shared by the whole process. It has to be turned off again
  // before the test ends, or later tests could not download; the expectation in between does not
  // leave the function when it fails.
  ModelHub::setOfflineMode(true);
  UnifiedAsrManager manager(unitsOf(ComputeUnits::cpuOnly), offlineConfig(), UnifiedEncoderPrecision::int8);
  EXPECT_THROW(manager.downloadAndLoad(root_), DownloadError);
  ModelHub::setOfflineMode(false);
  EXPECT_FALSE(manager.isLoaded());
}

TEST_F(UnifiedOfflineHub, TheStreamingContractLoadsIntoThePackagesModelsFolder) {
  publishPack(Repo::parakeetUnified, unifiedPack("parakeet"));
  UnifiedAsrManager manager(unitsOf(ComputeUnits::cpuOnly), offlineConfig(), UnifiedEncoderPrecision::int8);
  // Through the base interface loadModels() takes no folder, so the manager must find the default
  // models directory by itself and download into it. The XDG_DATA_HOME set by the fixture decides
  // where that is.
  StreamingAsrManager& streaming = manager;
  streaming.loadModels();
  const fs::path folder = temp_.path() / "Dezerezizi" / "Models" / "parakeet-unified-en-0.6b";
  EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(), temp_.path() / "Dezerezizi" / "Models");
  EXPECT_EQ(manager.encoder()->folder(), folder / "parakeet_unified_encoder_int8.mlmodelc");
}

}  // namespace
