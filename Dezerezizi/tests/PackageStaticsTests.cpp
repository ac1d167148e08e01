/*
 * Pins the state that several unrelated types have straight after construction, so a changed
 * default fails here by name. Objects are built with few or no arguments and read back through
 * fields and getters. The speaker test works differently: it builds near-identical values to fix
 * which fields decide equality and which decide the hash.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

#include "Dezerezizi/ASR/AsrManager.h"
#include "Dezerezizi/Diarization/SpeakerValues.h"
#include "Dezerezizi/Foundation/AudioMelSpectrogram.h"
#include "Dezerezizi/Streaming/StreamingValues.h"
#include "Dezerezizi/Supertonic3/Supertonic3Config.h"
#include "Dezerezizi/TtsFrontEnd/LexiconAssetCache.h"
#include "Dezerezizi/Vad/VadSegmentationConfig.h"

using namespace dezerezizi;

namespace {

TEST(PackageStatics, InitialValues) {
  // The 0.2 passed in is expected back as minSilenceDuration; the other fields are expected at
  // values the caller did not give.
  const VadSegmentationConfig vad(0.2);
  EXPECT_EQ(vad.minSpeechDuration, 0.15);
  EXPECT_EQ(vad.minSilenceDuration, 0.2);
  EXPECT_TRUE(std::isinf(vad.maxSpeechDuration));
  EXPECT_EQ(vad.speechPadding, 0.1);
  // EXPECT_EQ is exact, so the f suffix matters: 0.3f widened to double does not equal 0.3.
  EXPECT_EQ(vad.silenceThresholdForSplit, 0.3f);
  EXPECT_FALSE(vad.negativeThreshold);
  EXPECT_EQ(vad.negativeThresholdOffset, 0.15f);
  EXPECT_EQ(vad.minSilenceAtMaxSpeech, 0.098);
  EXPECT_TRUE(vad.useMaxPossibleSilenceAtMaxSpeech);

  const EouReplayTail tail;
  EXPECT_TRUE(tail.samples.empty() && tail.shiftLengths.empty());
  EXPECT_EQ(tail.maxSamples, 480000);

  const Supertonic3Config supertonic;
  EXPECT_EQ(supertonic.ae.sampleRate, 44100);
  EXPECT_EQ(supertonic.ae.baseChunkSize, 512);
  EXPECT_EQ(supertonic.ttl.chunkCompressFactor, 6);
  EXPECT_EQ(supertonic.ttl.latentDim, 24);

  const SlidingWindowTokenCursor a, b;
  // Two cursors built side by side must differ, so default construction has to produce a new jobID
  // per object.
  EXPECT_NE(a.jobID, b.jobID);
  EXPECT_EQ(a.jobID.size(), 36u);
  EXPECT_EQ(a.ordinal + a.count + a.stable, 0);
  EXPECT_FALSE(a.isTerminal);
  EXPECT_EQ(a.window, (IntRange{0, 0}));
  EXPECT_EQ(a.center, (IntRange{0, 0}));

  EXPECT_FALSE(LexiconAssetCache().isLoaded());
  EXPECT_EQ(LexiconAssetCache().entryCount(), 0u);
  EXPECT_EQ(SegmentationProcessor().logger.category, "Segmentation");
}

TEST(PackageStatics, SpeakersAreEqualByIdAndNameAndHashedByIdAlone) {
  SendableSpeaker one{1, "Ann", 2.5f, {0.1f}, {}, {}};
  SendableSpeaker same{1, "Bob", 9.0f, {}, {}, {}};
  SendableSpeaker other{2, "Ann", 2.5f, {0.1f}, {}, {}};
  EXPECT_FALSE(one == same);
  EXPECT_EQ(std::hash<SendableSpeaker>()(one), std::hash<SendableSpeaker>()(same));
  EXPECT_EQ(one, (SendableSpeaker{1, "Ann", 9.0f, {}, {}, {}}));
  EXPECT_FALSE(one == other);
  // Equal hashes put one and same in the same bucket, yet both stay because they compare unequal.
  std::unordered_set<SendableSpeaker> set{one, same, other};
  EXPECT_EQ(set.size(), 3u);
}

TEST(PackageStatics, DefaultMelSpectrogramAndRecogniserLoggers) {
  const AudioMelSpectrogram mel({});
  EXPECT_EQ(mel.sampleRate(), 16000);
  EXPECT_EQ(mel.nFFT(), 512);
  EXPECT_EQ(mel.hopLength(), 160);
  EXPECT_EQ(mel.winLength(), 400);
  EXPECT_EQ(mel.nMels(), 128);
  EXPECT_EQ(mel.fMax(), 8000.0f);
  EXPECT_EQ(mel.preemph(), 0.97f);
  // This is 2 to the power -24, which a float holds exactly, so exact comparison is sound.
  EXPECT_EQ(mel.logFloor(), std::ldexp(1.0f, -24));
  EXPECT_EQ(mel.logFloorMode(), AudioMelSpectrogram::LogFloorMode::additive);
  EXPECT_FALSE(mel.windowPeriodic());
  EXPECT_EQ(mel.padTo(), 1);
  EXPECT_EQ(mel.filterbank().size(), 128u);
  // A 512-point transform of real input has 512 / 2 + 1 = 257 distinct frequency bins.
  EXPECT_EQ(mel.filterbank()[0].size(), 257u);
  EXPECT_EQ(AsrManager().logger().category, "ASR");
  EXPECT_EQ(AsrManager().logger().subsystem, AppLogger::defaultSubsystem());
  EXPECT_EQ(AsrManager::InferenceLengthPolicy{123}.rawValue, 123);
}

}  // namespace
