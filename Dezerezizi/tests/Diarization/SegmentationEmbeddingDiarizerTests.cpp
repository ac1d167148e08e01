// The streaming diarizer end to end on the scripted models: chunking,
// progress, offsets, result fields, its refusals, and speaker ids that
// hold across chunks, calls and known speakers on the fixtures.
#include <gtest/gtest.h>

#include <set>

#include "Dezerezizi/Diarization/DiarizationDER.h"
#include "Dezerezizi/Diarization/DiarizerManager/DiarizerError.h"
#include "Dezerezizi/Diarization/DiarizerManager/DiarizerManager.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizerManager.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/tests/Diarization/ScriptedModels.h"
#include "Dezerezizi/tests/TestSupport.h"

namespace dezerezizi {
namespace streaming_diarizer_tests {

namespace fs = std::filesystem;
using Kind = DiarizerError::Kind;

// Runs the work and hands back the DiarizerError it throws, so that a test can check both kind and
// message. Exceptions of other types pass through to the test framework. When nothing is thrown,
// the recorded failure is what fails the test: the returned processingFailed is the very kind some
// callers expect, so their own check would pass.
template <class Work>
DiarizerError diarizerFailure(Work&& work) {
  try {
    work();
  } catch (const DiarizerError& error) {
    return error;
  }
  ADD_FAILURE() << "no diarizer error";
  return DiarizerError::processingFailed("none");
}

// Brings the file to 16 kHz, the rate at which the tests below turn seconds into sample positions.
std::vector<float> fixtureAudio(const std::string& name) {
  return AudioConverter(16000.0, AudioConverter::ResamplerQuality::balanced).resampleAudioFile(testing::diarizationFixture(name + ".wav"));
}

// The ids need not equal the names in the reference turns: the error rate pairs them up itself and
// reports the pairs in its mapping.
std::vector<DERSpeakerSegment> hypothesis(const std::vector<TimedSpeakerSegment>& segments) {
  std::vector<DERSpeakerSegment> out;
  for (const auto& s : segments) out.push_back({s.speakerId(), s.startTimeSeconds(), s.endTimeSeconds()});
  return out;
}

// Ids in the order of their first segment.
std::vector<std::string> idsByFirstSpeech(std::vector<TimedSpeakerSegment> segments) {
  // The vector was taken by value, so the caller's order is untouched. The stable sort keeps
  // segments with equal starts in the order the diarizer gave them.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const auto& a, const auto& b) { return a.startTimeSeconds() < b.startTimeSeconds(); });
  std::vector<std::string> out;
  for (const auto& s : segments)
    if (std::find(out.begin(), out.end(), s.speakerId()) == out.end()) out.push_back(s.speakerId());
  return out;
}

// Gives each test freshly loaded voice models and a way to make diarizers from them. Every call of
// make() returns a separate manager with its own speaker registry, so ids begin again at "1".
// Tests that need ids to carry over must keep using one manager.
class StreamingDiarizer : public testing::LogCapture {
 protected:
  DiarizerManager make(DiarizerConfig config = {}) {
    DiarizerManager diarizer(config);
    diarizer.initialize(models_);
    return diarizer;
  }
  DiarizerModels models_ = testing::loadVoiceModels(testing::diarizerModels() / "voice");
};

TEST_F(StreamingDiarizer, NotInitializedUntilModelsAndAfterCleanup) {
  DiarizerManager diarizer;
  EXPECT_FALSE(diarizer.isAvailable());
  const std::vector<float> audio(16000, 0.1f);
  // Both entry points must refuse before models are given and again after cleanup, with the same
  // kind of error, so a caller needs only one check.
  EXPECT_EQ(diarizerFailure([&] { diarizer.performCompleteDiarization(audio); }).kind(), Kind::notInitialized);
  EXPECT_EQ(diarizerFailure([&] { diarizer.extractSpeakerEmbedding(audio); }).kind(), Kind::notInitialized);
  diarizer.initialize(models_);
  EXPECT_TRUE(diarizer.isAvailable());
  const auto messages = loggedMessages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "EmbeddingExtractor initialized with embedding model"), messages.end());
  diarizer.cleanup();
  EXPECT_FALSE(diarizer.isAvailable());
  // The extractor object outlives cleanup, so its presence is no sign that the diarizer can be
  // used; isAvailable() is.
  EXPECT_TRUE(diarizer.embeddingExtractor);
  EXPECT_EQ(diarizerFailure([&] { diarizer.performCompleteDiarization(audio); }).kind(), Kind::notInitialized);
  EXPECT_EQ(diarizerFailure([&] { diarizer.extractSpeakerEmbedding(audio); }).kind(), Kind::notInitialized);
}

TEST_F(StreamingDiarizer, RegistryThresholdsComeFromTheConfiguration) {
  const DiarizerManager diarizer;
  // The two thresholds are 1.2 and 0.8 times the default clustering threshold of 0.7: 0.84 and
  // 0.56. They are compared as floats to allow for rounding in the product.
  EXPECT_FLOAT_EQ(diarizer.speakerManager.speakerThreshold, 0.84f);
  EXPECT_FLOAT_EQ(diarizer.speakerManager.embeddingThreshold, 0.56f);
  EXPECT_EQ(diarizer.speakerManager.minSpeechDuration, 1.0f);
  EXPECT_EQ(diarizer.speakerManager.minEmbeddingUpdateDuration, 2.0f);
  EXPECT_EQ(diarizer.segmentationProcessor.logger.category, "Segmentation");
  EXPECT_EQ(diarizer.logger.category, "Diarizer");
}

TEST_F(StreamingDiarizer, NoSamplesOneFinalProgress) {
  DiarizerConfig debug;
  debug.debugMode = true;
  auto diarizer = make(debug);
  std::vector<double> progress;
  // Empty input is a success, not an error. There is no chunk to report, so the one call is the
  // closing 1.0, and debug mode still gives a database and timings, though empty and zero.
  const auto result = diarizer.performCompleteDiarization({}, 16000, 0, [&](double p) { progress.push_back(p); });
  EXPECT_EQ(progress, std::vector<double>{1.0});
  EXPECT_TRUE(result.segments.empty());
  ASSERT_TRUE(result.speakerDatabase);
  EXPECT_TRUE(result.speakerDatabase->empty());
  ASSERT_TRUE(result.timings);
  EXPECT_EQ(result.timings->segmentationSeconds, 0.0);
  EXPECT_FALSE(result.chunkEmbeddings);
}

TEST_F(StreamingDiarizer, ChunksStepThroughTheAudio) {
  // 25 s with the defaults: chunks at 0, 160,000 and 320,000 samples.
  const auto audio = testing::harmonicTurns({{"a", 1, 4, 110}, {"b", 11, 14, 200}, {"c", 21, 24, 320}}, 25);
  DiarizerConfig config;
  config.exposeChunkEmbeddings = true;
  auto diarizer = make(config);
  std::vector<double> progress;
  const auto result = diarizer.performCompleteDiarization(audio, 16000, 0, [&](double p) { progress.push_back(p); });
  // Each value is the end of the chunk's step over the 400,000 samples: 160,000 gives 0.4, 320,000
  // gives 0.8, and 480,000 is capped at 1.0. The second 1.0 is the closing call made after the
  // last chunk.
  EXPECT_EQ(progress, (std::vector<double>{0.4, 0.8, 1.0, 1.0}));
  ASSERT_TRUE(result.chunkEmbeddings);
  ASSERT_EQ(result.chunkEmbeddings->size(), 3u);
  // Each chunk holds one voice starting 1 s into it, so chunk j gives one embedding, the new id j
  // + 1 and a start near 10 j + 1 seconds. A start left relative to its chunk would be near 1 for
  // all three.
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_EQ((*result.chunkEmbeddings)[j].chunkIndex, static_cast<std::int64_t>(j));
    EXPECT_EQ((*result.chunkEmbeddings)[j].speakerId, std::to_string(j + 1));
    EXPECT_NEAR((*result.chunkEmbeddings)[j].startTimeSeconds, 10.0 * static_cast<double>(j) + 1, 0.25);
  }
  // Exposing the chunk embeddings does not bring the debug results along; the two settings are
  // independent.
  EXPECT_FALSE(result.speakerDatabase);
  EXPECT_FALSE(result.timings);

  // 10.4 s chunks overlapping by 2.5 s count in whole seconds: 160,000,
  // overlap 48,000, step 112,000.
  DiarizerConfig overlapping;
  // Seconds are rounded, not cut off, and a half goes up: 10.4 becomes 10 and 2.5 becomes 3.
  // Cutting off would give an overlap of 32,000 samples and a step of 128,000.
  overlapping.chunkDuration = 10.4f;
  overlapping.chunkOverlap = 2.5f;
  auto stepped = make(overlapping);
  progress.clear();
  stepped.performCompleteDiarization(audio, 16000, 0, [&](double p) { progress.push_back(p); });
  // Chunks start at 0, 112,000, 224,000 and 336,000. The first three steps end at 0.28, 0.56 and
  // 0.84 of the audio, and the fourth would end at 1.12, so it is capped.
  EXPECT_EQ(progress, (std::vector<double>{0.28, 0.56, 0.84, 1.0, 1.0}));
}

// The start of a chunk moves on by chunk minus overlap, so that difference must be positive or the
// loop would never reach the end of the audio.
TEST_F(StreamingDiarizer, ChunkConfigurationsThatCannotStepAreRefused) {
  struct Case {
    float duration;
    float overlap;
    int rate;
    std::string text;
  };
  // 0.4 s rounds to no samples at all, an overlap equal to the chunk leaves a step of 0, and a
  // larger one steps backwards. The last product, about 1.6e34, fits no 64-bit integer, so it must
  // be refused, and printed in full, before any conversion to one.
  const Case cases[] = {
      {0.0f, 0.0f, 16000, "Invalid chunk configuration: chunk 0 samples, overlap 0 samples"},
      {0.4f, 0.0f, 16000, "Invalid chunk configuration: chunk 0 samples, overlap 0 samples"},
      {-10.0f, 0.0f, 16000, "Invalid chunk configuration: chunk -160000 samples, overlap 0 samples"},
      {10.0f, 10.0f, 16000, "Invalid chunk configuration: chunk 160000 samples, overlap 160000 samples"},
      {10.0f, 12.0f, 16000, "Invalid chunk configuration: chunk 160000 samples, overlap 192000 samples"},
      {10.0f, 0.0f, 0, "Invalid chunk configuration: chunk 0 samples, overlap 0 samples"},
      {10.0f, 0.0f, -16000, "Invalid chunk configuration: chunk -160000 samples, overlap 0 samples"},
      {1e30f, 0.0f, 16000, "Invalid chunk configuration: chunk 16000000240759459518027021680640000 samples, overlap 0 samples"},
  };
  const std::vector<float> audio(32000, 0.1f);
  for (const auto& c : cases) {
    DiarizerConfig config;
    config.chunkDuration = c.duration;
    config.chunkOverlap = c.overlap;
    auto diarizer = make(config);
    const auto error = diarizerFailure([&] { diarizer.performCompleteDiarization(audio, c.rate); });
    EXPECT_EQ(error.kind(), Kind::processingFailed);
    EXPECT_EQ(error.message(), c.text);
  }
  DiarizerConfig notANumber;
  // NaN fails every ordered comparison, so a test for step <= 0 alone would not catch it. Only the
  // kind of the error is checked here.
  notANumber.chunkDuration = std::nanf("");
  auto diarizer = make(notANumber);
  EXPECT_EQ(diarizerFailure([&] { diarizer.performCompleteDiarization(audio); }).kind(), Kind::processingFailed);
}

TEST_F(StreamingDiarizer, AnOffsetMovesEveryTime) {
  const auto audio = testing::harmonicTurns({{"a", 1, 4, 110}, {"b", 5, 9, 320}, {"a", 11, 14, 110}}, 15);
  DiarizerConfig config;
  config.exposeChunkEmbeddings = true;
  auto plain = make(config);
  // A second manager, because the first already knows both voices after its run and the comparison
  // needs two equal starting points.
  auto moved = make(config);
  const auto a = plain.performCompleteDiarization(audio);
  const auto b = moved.performCompleteDiarization(audio, 16000, 30.0);
  // The last turn starts at 11 s, in the second chunk, so it stays a segment of its own, and its
  // id has to be found again in the registry.
  ASSERT_EQ(a.segments.size(), 3u);
  ASSERT_EQ(a.segments.size(), b.segments.size());
  for (std::size_t i = 0; i < a.segments.size(); ++i) {
    EXPECT_EQ(a.segments[i].speakerId(), b.segments[i].speakerId());
    // Segment times allow for float rounding; the chunk embeddings' times below are held to 1e-9.
    EXPECT_NEAR(b.segments[i].startTimeSeconds() - a.segments[i].startTimeSeconds(), 30.0, 1e-4);
    EXPECT_NEAR(b.segments[i].endTimeSeconds() - a.segments[i].endTimeSeconds(), 30.0, 1e-4);
  }
  ASSERT_EQ(a.chunkEmbeddings->size(), b.chunkEmbeddings->size());
  for (std::size_t i = 0; i < a.chunkEmbeddings->size(); ++i)
    EXPECT_NEAR((*b.chunkEmbeddings)[i].startTimeSeconds - (*a.chunkEmbeddings)[i].startTimeSeconds, 30.0, 1e-9);
}

TEST_F(StreamingDiarizer, DebugModeAddsTheDatabaseAndTimings) {
  DiarizerConfig debug;
  debug.debugMode = true;
  auto diarizer = make(debug);
  const auto result = diarizer.performCompleteDiarization(testing::harmonicTurns({{"a", 1, 4, 110}, {"b", 5, 9, 320}}, 10));
  ASSERT_TRUE(result.speakerDatabase);
  EXPECT_EQ(result.speakerDatabase->size(), 2u);
  // The database maps each id to the registry's current embedding, compared here value for value.
  EXPECT_EQ(result.speakerDatabase->at("1"), diarizer.speakerManager.getSpeaker("1")->currentEmbedding);
  ASSERT_TRUE(result.timings);
  // This figure is copied from the loaded models, not measured during the run.
  EXPECT_EQ(result.timings->modelCompilationSeconds, models_.compilationDuration);
  EXPECT_EQ(result.timings->audioLoadingSeconds, 0.0);
  EXPECT_GT(result.timings->segmentationSeconds, 0.0);
  EXPECT_GT(result.timings->embeddingExtractionSeconds, 0.0);
  // Inference covers these three stages only; compilation, audio loading and post processing stay
  // out of it.
  EXPECT_DOUBLE_EQ(result.timings->totalInferenceSeconds, result.timings->segmentationSeconds +
                                                              result.timings->embeddingExtractionSeconds +
                                                              result.timings->speakerClusteringSeconds);
}

TEST_F(StreamingDiarizer, WholeClipEmbedding) {
  auto diarizer = make();
  const auto low = diarizer.extractSpeakerEmbedding(testing::harmonicTurns({{"a", 0, 6, 110}}, 6));
  ASSERT_EQ(low.size(), 256u);
  EXPECT_TRUE(diarizer.validateEmbedding(low));
  EXPECT_FALSE(diarizer.validateAudio({}).isValid);
  // Too little activity for the fixed threshold of 10 frames: F ones are
  // always enough, so silence is what fails — with a zero embedding.
  EXPECT_FALSE(diarizer.validateEmbedding(diarizer.extractSpeakerEmbedding(std::vector<float>(16000, 0.0f))));

  for (const auto* broken : {"segments-shape-open", "segments-missing"}) {
    DiarizerManager open;
    open.initialize(testing::loadVoiceModels(testing::diarizerModels("broken") / "voice" / broken));
    // The 256 values of the embedding are passed as audio samples. Their content does not matter,
    // since the expected error concerns the shape of the model's output.
    const auto error = diarizerFailure([&] { open.extractSpeakerEmbedding(low); });
    EXPECT_EQ(error.kind(), Kind::processingFailed) << broken;
    EXPECT_EQ(error.message(), "Cannot determine segmentation frame count from model output shape") << broken;
  }
}

TEST_F(StreamingDiarizer, EveryBrokenModelIsATypedError) {
  const auto audio = testing::harmonicTurns({{"a", 1, 4, 110}, {"b", 5, 9, 320}}, 10);
  for (const auto* broken : {"segments-missing", "segments-rank2", "segments-9-classes", "segments-empty-batch", "embedding-128"}) {
    DiarizerManager diarizer;
    diarizer.initialize(testing::loadVoiceModels(testing::diarizerModels("broken") / "voice" / broken));
    EXPECT_EQ(diarizerFailure([&] { diarizer.performCompleteDiarization(audio); }).kind(), Kind::processingFailed) << broken;
    // A failed run must leave no speaker behind, or a later call on the same manager would match
    // voices against leftovers of the broken one.
    EXPECT_EQ(diarizer.speakerManager.speakerCount(), 0u) << broken;
  }
  // Without an embedding output every embedding is zero: no labels.
  DiarizerManager silent;
  silent.initialize(testing::loadVoiceModels(testing::diarizerModels("broken") / "voice" / "embedding-missing"));
  EXPECT_TRUE(silent.performCompleteDiarization(audio).segments.empty());
}

// What a fixture must give: the exact number of speakers, and the largest error rate allowed as a
// share of the reference speech, so 0.05 is 5 %.
struct FixtureCase {
  const char* name;
  std::size_t speakers;
  double maximumDer;
};

// Adds nothing to its base; the separate name puts the fixture tests in a suite of their own,
// which a test filter can pick out.
class SegmentationEmbeddingDiarizer : public StreamingDiarizer {};

TEST_F(SegmentationEmbeddingDiarizer, FixturesGetIdsInOrderAndMeetTheErrorRates) {
  const FixtureCase cases[] = {{"tones", 3, 0.05}, {"voices-two", 2, 0.15}, {"voices-three", 3, 0.15}};
  OfflineDiarizerManager offline;
  offline.initialize(testing::loadModelSet(testing::diarizerModels()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto audio = fixtureAudio(c.name);
    auto diarizer = make();
    const auto result = diarizer.performCompleteDiarization(audio);
    std::vector<std::string> expected;
    // Ids are handed out from "1" in the order voices are first heard, so a fresh manager must
    // give exactly this list. A voice split in two or two voices merged would change its length.
    for (std::size_t i = 1; i <= c.speakers; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(idsByFirstSpeech(result.segments), expected);
    // Checked apart from the ids above, since a speaker could be enrolled in the registry without
    // owning a segment in the result.
    EXPECT_EQ(diarizer.speakerManager.speakerCount(), c.speakers);
    const auto der = DiarizationDER::compute(testing::fixtureTurns(c.name), hypothesis(result.segments), 0.01, 0.25);
    EXPECT_LE(der.der, c.maximumDer) << "miss " << der.miss << " fa " << der.falseAlarm << " conf " << der.confusion
                                     << " of " << der.totalRefSpeech;
    const auto reference = offline.process(audio);
    std::vector<DERSpeakerSegment> offlineSegments;
    for (const auto& s : reference.segments) offlineSegments.push_back({s.speakerId(), s.startTimeSeconds(), s.endTimeSeconds()});
    // The offline result takes the place of the reference here, so this rate measures how far the
    // two diarizers disagree, not how far either is from the true turns.
    const auto agreement = DiarizationDER::compute(offlineSegments, hypothesis(result.segments), 0.01, 0.25);
    // Recorded values go into the test report. The fixture's name is part of the key because a
    // repeated key would overwrite the value of the fixture before.
    RecordProperty(std::string(c.name) + "_der", std::to_string(der.der));
    RecordProperty(std::string(c.name) + "_der_against_offline", std::to_string(agreement.der));
    EXPECT_LE(agreement.der, 0.10) << "miss " << agreement.miss << " fa " << agreement.falseAlarm << " conf "
                                   << agreement.confusion;
  }
}

TEST_F(SegmentationEmbeddingDiarizer, IdsHoldAcrossCallsWithOffsets) {
  for (const auto* name : {"tones", "voices-three"}) {
    SCOPED_TRACE(name);
    const auto audio = fixtureAudio(name);
    auto whole = make();
    const auto once = whole.performCompleteDiarization(audio);
    // The same audio in two calls split at 10 s, the second with its offset.
    auto pieces = make();
    const std::span<const float> all(audio);
    // The split at 160,000 samples falls on a boundary of the default 10 s chunks, so both ways
    // cut the audio into the same chunks. A split elsewhere would change what the model sees, and
    // the segments could not be compared one by one.
    auto first = pieces.performCompleteDiarization(all.first(160000));
    // The same manager is used again, so its registry still knows the voices of the first call.
    // The offset puts the new segments on the clock of the whole recording, and they can simply be
    // appended.
    const auto second = pieces.performCompleteDiarization(all.subspan(160000), 16000, 10.0);
    for (const auto& s : second.segments) first.segments.push_back(s);
    ASSERT_EQ(first.segments.size(), once.segments.size());
    for (std::size_t i = 0; i < once.segments.size(); ++i) {
      EXPECT_EQ(first.segments[i].speakerId(), once.segments[i].speakerId());
      EXPECT_NEAR(first.segments[i].startTimeSeconds(), once.segments[i].startTimeSeconds(), 1e-3);
    }
    EXPECT_EQ(pieces.speakerManager.speakerCount(), whole.speakerManager.speakerCount());
  }
}

TEST_F(SegmentationEmbeddingDiarizer, AKnownHostKeepsItsId) {
  for (const auto* name : {"tones", "voices-two"}) {
    SCOPED_TRACE(name);
    const auto audio = fixtureAudio(name);
    const auto turns = testing::fixtureTurns(name);
    auto diarizer = make();
    // The first turn's voice, loaded first as a permanent speaker.
    const std::span<const float> all(audio);
    // Seconds become sample positions at 16 kHz, so a turn from 0.5 s would begin at sample 8,000.
    // The turn must lie within the audio, as subspan does not check its bounds.
    const auto from = static_cast<std::size_t>(turns[0].start * 16000);
    const auto to = static_cast<std::size_t>(turns[0].end * 16000);
    const auto voice = diarizer.extractSpeakerEmbedding(all.subspan(from, to - from));
    // The speaker has to be in the registry before the run, or the first voice would be enrolled
    // as "1". The closing true marks it permanent, which is checked again after the run.
    diarizer.initializeKnownSpeakers({Speaker(std::string("host"), std::string("Host"), voice, 60, std::nullopt, std::nullopt, true)});
    const auto result = diarizer.performCompleteDiarization(audio);
    const auto der = DiarizationDER::compute(turns, hypothesis(result.segments), 0.01, 0.25);
    // The mapping goes from the diarizer's id to the reference name, so this shows that "host" was
    // given to the right voice and not merely used somewhere.
    EXPECT_EQ(der.mapping.at("host"), turns[0].speaker);
    EXPECT_EQ(idsByFirstSpeech(result.segments).front(), "host");
    EXPECT_TRUE(diarizer.speakerManager.getSpeaker("host")->isPermanent);
    // The other voices are enrolled from "1" on.
    const auto ids = idsByFirstSpeech(result.segments);
    // Counting starts at 1 because the host is at index 0. The host uses up no number, so the
    // second voice heard is "1".
    for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], std::to_string(i));
  }
}

}  // namespace streaming_diarizer_tests
}  // namespace dezerezizi
