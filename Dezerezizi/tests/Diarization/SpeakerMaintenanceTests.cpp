/*
 * Exercises loading, merging, removing and renumbering speakers in a SpeakerManager, together with
 * its statistics and JSON form. The fixture joins a manager to a hand-set clock and a captured
 * log, so tests can check exact dates and exact messages. Most cases fill the database, clear the
 * log, make the calls under test and then compare ids, records or log lines. Axis vectors stand in
 * for voices, which makes distances between speakers predictable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "Dezerezizi/Diarization/Speakers/SpeakerManager.h"
#include "Dezerezizi/Diarization/Speakers/SpeakerUtilities.h"
#include "Dezerezizi/tests/Diarization/SpeakerTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {
namespace {

using speakertest::axis;
using speakertest::entry;
using speakertest::ManualClock;

class SpeakerMaintenanceTest : public testing::LogCapture {
 protected:
  // Declared before manager_, whose initializer takes a clock from it; members are built in
  // declaration order.
  ManualClock clock_;
  SpeakerManager manager_{0.65f, 0.45f, 1.0f, 2.0f, clock_.clock()};

  // No name is given, so the id doubles as the name. Different directions keep speakers far apart,
  // while equal directions give identical voices.
  void add(const std::string& id, std::size_t direction, bool permanent = false) {
    manager_.upsertSpeaker(id, std::nullopt, axis(direction), 1, {}, 1, std::nullopt, std::nullopt, permanent);
  }
  // Serializes the stored speakers, so one string comparison shows whether a call changed them.
  std::string json() const { return platform::json::dump(platform::json::encode(manager_.allSpeakers())); }
};

TEST_F(SpeakerMaintenanceTest, SkipLoadingCountsOnlyWhatItStores) {
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(manager_.assignSpeaker(axis(i), 2).has_value());
  const std::string before = json();
  sink_->clear();
  manager_.initializeKnownSpeakers({Speaker("guest", std::nullopt, axis(20)), Speaker("3", "Other", axis(30)),
                                    Speaker("short", std::nullopt, axis(0, 128))},
                                   SpeakerInitializationMode::skip, true);
  // Five assigned voices plus guest make 6; the duplicate 3 and the 128-value record are left out.
  // The next ID stays 6 because guest is not a number.
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{
                                  "Initialized known speaker: guest with 0 raw embeddings",
                                  "Speaker 3 is already initialized. Skipping new speaker.",
                                  "Skipping speaker short - invalid embedding size: 128",
                                  "Initialized with 6 known speakers, next ID will be: 6"}));
  EXPECT_EQ(manager_.getSpeaker("3")->name, "Speaker 3");
  EXPECT_FALSE(manager_.hasSpeaker("short"));
  EXPECT_EQ(manager_.assignSpeaker(axis(40), 2)->id, "6");
}

// The last argument of initializeKnownSpeakers protects permanent speakers: with true the loaded
// record is refused and logged, with false it goes through.
TEST_F(SpeakerMaintenanceTest, MergeLoadingRespectsPermanence) {
  add("4", 0, true);
  Speaker loaded("4", "Loaded", axis(1));
  sink_->clear();
  manager_.initializeKnownSpeakers({loaded}, SpeakerInitializationMode::merge, true);
  EXPECT_EQ(loggedMessages().front(),
            "Failed to merge Speaker 4 into Speaker 4 because the existing speaker is permanent. Skipping");
  EXPECT_EQ(manager_.getSpeaker("4")->name, "4");
  manager_.initializeKnownSpeakers({loaded}, SpeakerInitializationMode::merge, false);
  EXPECT_EQ(manager_.getSpeaker("4")->name, "Loaded");
  EXPECT_EQ(manager_.getSpeaker("4")->updateCount, 2);

  sink_->clear();
  // The merge kept the permanent flag, otherwise this overwrite would not be refused. The
  // unguarded overwrite below replaces the flag with the loaded record's false.
  manager_.initializeKnownSpeakers({loaded}, SpeakerInitializationMode::overwrite, true);
  EXPECT_EQ(loggedMessages().front(), "Failed to overwrite Speaker 4 because it is permanent. Skipping");
  manager_.initializeKnownSpeakers({loaded}, SpeakerInitializationMode::overwrite, false);
  EXPECT_FALSE(manager_.getSpeaker("4")->isPermanent);
}

TEST_F(SpeakerMaintenanceTest, ResetKeepsPermanentSpeakersAndRenumbers) {
  add("2", 0, true);
  add("5", 1);
  add("9", 2, true);
  add("x", 3, true);
  // Drops 5 and keeps the three permanent speakers. Numbering follows the highest numeric id left,
  // 9, so the next is 10; x plays no part in it.
  manager_.resetDatabase(true);
  EXPECT_EQ(manager_.speakerIds(), (std::vector<std::string>{"2", "9", "x"}));
  EXPECT_EQ(manager_.highestSpeakerId(), 9);
  EXPECT_EQ(manager_.nextSpeakerId(), 10);
  manager_.initializeKnownSpeakers({}, SpeakerInitializationMode::reset, false);
  EXPECT_EQ(manager_.speakerCount(), 0u);
  EXPECT_EQ(manager_.nextSpeakerId(), 1);
}

// A new speaker's {0, 3, 4} is divided by its length 5, while an update stores the values as
// given. The three-value vectors also show that upserting doesn't demand the 256 values that
// loading checks for.
TEST_F(SpeakerMaintenanceTest, UpsertInsertsAndUpdates) {
  manager_.upsertSpeaker("7", std::nullopt, {0, 3, 4}, 1, {}, 3, std::nullopt, std::nullopt, true);
  auto seven = *manager_.getSpeaker("7");
  EXPECT_EQ(seven.name, "7");
  EXPECT_EQ(seven.currentEmbedding, (std::vector<float>{0, 0.6f, 0.8f}));
  EXPECT_EQ(seven.updateCount, 3);
  EXPECT_GE(manager_.nextSpeakerId(), 8);
  clock_.seconds = 2000;
  // The creation date of 1 and the false permanent flag have no effect: createdAt stays at the
  // insertion time and the flag is not revoked. updatedAt is left out and comes from the clock.
  manager_.upsertSpeaker("7", std::nullopt, {0, 3, 4}, 2, {entry("a", axis(0), 1)}, 4, platform::Date{1},
                         std::nullopt, false);
  seven = *manager_.getSpeaker("7");
  EXPECT_TRUE(seven.isPermanent);
  EXPECT_EQ(seven.currentEmbedding, (std::vector<float>{0, 3, 4}));
  EXPECT_EQ(seven.createdAt, platform::Date{1000});
  EXPECT_EQ(seven.updatedAt, platform::Date{2000});
  EXPECT_EQ(seven.rawEmbeddings.size(), 1u);
  const auto next = manager_.nextSpeakerId();
  add("guest", 1);
  EXPECT_EQ(manager_.nextSpeakerId(), next);
  EXPECT_EQ(manager_.highestSpeakerId(), 7);
}

TEST_F(SpeakerMaintenanceTest, MergeSpeakerIsSilentAndGuarded) {
  add("1", 0);
  add("2", 1, true);
  const std::string before = json();
  sink_->clear();
  // Three merges that must change nothing and log nothing: a speaker into itself, an unknown
  // destination, and a permanent source with the guard on. With the guard off, 2 is merged into 1
  // and removed.
  manager_.mergeSpeaker("1", "1", std::nullopt, false);
  manager_.mergeSpeaker("1", "9", std::nullopt, false);
  manager_.mergeSpeaker("2", "1", std::nullopt, true);
  EXPECT_EQ(json(), before);
  EXPECT_TRUE(loggedMessages().empty());
  manager_.mergeSpeaker("2", "1", std::string("Both"), false);
  EXPECT_EQ(manager_.speakerIds(), (std::vector<std::string>{"1"}));
  EXPECT_EQ(manager_.getSpeaker("1")->name, "Both");
}

// Pairs are ordered as mergeSpeaker takes them, source then destination, so the permanent speaker
// is the one that survives. 3 and 4 are identical but both permanent, and are excluded.
TEST_F(SpeakerMaintenanceTest, MergeablePairsPutThePermanentSpeakerSecond) {
  add("1", 0, true);
  std::vector<float> near = axis(0);
  // Tilts speaker 2 slightly: its cosine distance to axis 0 is 1 − 1/√1.01, about 0.005.
  near[1] = 0.1f;
  manager_.upsertSpeaker("2", std::nullopt, near, 1, {}, 1, std::nullopt, std::nullopt, false);
  add("3", 5, true);
  add("4", 5, true);
  sink_->clear();
  const auto pairs = manager_.findMergeablePairs(std::nullopt, true);
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"2", "1"}}));
  // Speaker 1 lies far from 3 and 4, yet those pairs are logged too: permanence is checked before
  // distance.
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"findMergeablePairs: Skipping 1 and 3 as both are permanent",
                                                        "findMergeablePairs: Skipping 1 and 4 as both are permanent",
                                                        "findMergeablePairs: Skipping 3 and 4 as both are permanent"}));
  // At a threshold equal to the distance there is no pair.
  const float distance = SpeakerUtilities::cosineDistance(manager_.getSpeaker("1")->currentEmbedding,
                                                          manager_.getSpeaker("2")->currentEmbedding);
  ASSERT_GT(distance, 0);
  // The comparison is strict, so the pair vanishes at its own distance and returns one float step
  // higher. With the exclusion off, 3 and 4 can match as well, so the check counts this one pair
  // and doesn't expect an empty list.
  const auto atThreshold = manager_.findMergeablePairs(distance, false);
  EXPECT_EQ(std::count(atThreshold.begin(), atThreshold.end(), std::pair<std::string, std::string>{"2", "1"}), 0);
  EXPECT_EQ(manager_.findMergeablePairs(std::nextafter(distance, 1.0f), false).front(),
            (std::pair<std::string, std::string>{"2", "1"}));
}

TEST_F(SpeakerMaintenanceTest, RemovalsAndPermanence) {
  add("1", 0, true);
  add("2", 1);
  sink_->clear();
  manager_.removeSpeaker("9", true);
  manager_.removeSpeaker("1", true);
  manager_.markAsPermanent("9");
  manager_.revokePermanence("9");
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"Failed to remove speaker: 9 (Speaker not found)",
                                                        "Failed to remove speaker: 1 (Speaker is permanent)",
                                                        "Failed to mark speaker 9 as permanent (speaker not found).",
                                                        "Failed to revoke permanence from speaker 9 (speaker not found)."}));
  EXPECT_EQ(manager_.speakerCount(), 2u);
  // One second after the last updates, so the limit of 0 seconds is exceeded. Speaker 2 goes, and
  // the guard keeps 1 although it is just as old.
  clock_.seconds = 1001;
  manager_.removeInactiveSpeakers(0, true);
  EXPECT_EQ(manager_.speakerIds(), (std::vector<std::string>{"1"}));
  manager_.revokeAllPermanence();
  manager_.removeSpeakers([](const Speaker&) { return true; });
  EXPECT_EQ(manager_.speakerCount(), 0u);
}

TEST_F(SpeakerMaintenanceTest, ReassignSegmentMovesTheEntryAsItIs) {
  add("1", 0);
  add("2", 1);
  Speaker one = *manager_.getSpeaker("1");
  std::vector<RawEmbedding> history;
  // Gives speaker 2 a history of 50, so the move has to reach 51: no older entry is dropped to
  // make room.
  for (int i = 0; i < 50; ++i) history.push_back(entry("S" + std::to_string(i), axis(1), i));
  manager_.upsertSpeaker("2", std::nullopt, axis(1), 1, history, 1, std::nullopt, std::nullopt, false);
  manager_.upsertSpeaker("1", std::nullopt, axis(0), 1, {entry("AB-1", axis(3), 7)}, 1, std::nullopt, std::nullopt,
                         false);
  sink_->clear();
  EXPECT_FALSE(manager_.reassignSegment("AB-1", "9", "2"));
  EXPECT_FALSE(manager_.reassignSegment("ZZ", "1", "2"));
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"One or both speakers not found: from=9, to=2",
                                                        "Segment ZZ not found in speaker 1"}));
  // Moving a segment to its own speaker succeeds but must neither drop nor duplicate the entry.
  EXPECT_TRUE(manager_.reassignSegment("AB-1", "1", "1"));
  EXPECT_EQ(manager_.getSpeaker("1")->rawEmbeddings.size(), 1u);
  EXPECT_TRUE(manager_.reassignSegment("AB-1", "1", "2"));
  EXPECT_TRUE(manager_.getSpeaker("1")->rawEmbeddings.empty());
  const auto two = *manager_.getSpeaker("2");
  ASSERT_EQ(two.rawEmbeddings.size(), 51u);
  EXPECT_EQ(two.rawEmbeddings.back().segmentId, "AB-1");
  EXPECT_EQ(two.rawEmbeddings.back().timestamp, platform::Date{7});
  // The moved entry points along axis 3, so an unchanged axis 1 shows that the move doesn't
  // recompute the speaker's embedding.
  EXPECT_EQ(two.currentEmbedding, axis(1));
  EXPECT_EQ(loggedMessages().back(), "Reassigned segment AB-1 from 1 to 2");
}

TEST_F(SpeakerMaintenanceTest, GlobalStats) {
  EXPECT_EQ(manager_.globalStats(), SpeakerManager::GlobalStats{});
  EXPECT_TRUE(loggedMessages().empty());
  const std::int64_t counts[] = {1, 5, 30};
  for (int i = 0; i < 3; ++i) {
    manager_.upsertSpeaker(std::to_string(i + 1), std::nullopt, axis(i), 1.25f,
                           i == 0 ? std::vector<RawEmbedding>{entry("a", axis(0), 1)} : std::vector<RawEmbedding>{},
                           counts[i], std::nullopt, std::nullopt, false);
  }
  sink_->clear();
  // Durations add up to 3 × 1.25 = 3.75, printed as 3.8. The returned confidence is 1.0 while the
  // log prints 1.20, so the limit shows in the result and not in the message.
  EXPECT_EQ(manager_.globalStats(), (SpeakerManager::GlobalStats{3, 3.75f, 1.0f, 1}));
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{
                                  "Global stats - Speakers: 3, Duration: 3.8s, Avg confidence: 1.20, With history: 1"}));
}

TEST_F(SpeakerMaintenanceTest, KnownSpeakersSurviveAJsonRoundTrip) {
  // The fixed seed repeats the same noise on each run. The lambda advances the generator by
  // reference, so each call gives a slightly different sample of a voice.
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0, 0.05f);
  const auto voice = [&](std::size_t direction) {
    std::vector<float> v = axis(direction * 40);
    for (float& x : v) x += noise(random);
    return v;
  };
  for (int round = 0; round < 4; ++round) {
    for (std::size_t d = 0; d < 3; ++d) {
      // Thirds of a second have no exact binary form, so dates that lost digits in the text would
      // fail the exact comparison below.
      clock_.seconds += 1.0 / 3;
      ASSERT_TRUE(manager_.assignSpeaker(voice(d), 2).has_value());
    }
  }
  ASSERT_EQ(manager_.speakerIds(), (std::vector<std::string>{"1", "2", "3"}));
  const std::string text = json();
  const auto decoded = platform::json::Decoder(platform::json::parse(text)).decode<std::vector<Speaker>>();
  const auto original = manager_.allSpeakers();
  ASSERT_EQ(decoded.size(), original.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    EXPECT_EQ(decoded[i].name, original[i].name);
    EXPECT_EQ(decoded[i].currentEmbedding, original[i].currentEmbedding);
    EXPECT_EQ(decoded[i].duration, original[i].duration);
    EXPECT_EQ(decoded[i].createdAt, original[i].createdAt);
    EXPECT_EQ(decoded[i].updatedAt, original[i].updatedAt);
    EXPECT_EQ(decoded[i].updateCount, original[i].updateCount);
    ASSERT_EQ(decoded[i].rawEmbeddings.size(), original[i].rawEmbeddings.size());
    for (std::size_t j = 0; j < decoded[i].rawEmbeddings.size(); ++j) {
      EXPECT_EQ(decoded[i].rawEmbeddings[j].segmentId, original[i].rawEmbeddings[j].segmentId);
      EXPECT_EQ(decoded[i].rawEmbeddings[j].embedding, original[i].rawEmbeddings[j].embedding);
      EXPECT_EQ(decoded[i].rawEmbeddings[j].timestamp, original[i].rawEmbeddings[j].timestamp);
    }
  }

  for (const auto mode : {SpeakerInitializationMode::reset, SpeakerInitializationMode::skip}) {
    SpeakerManager fresh(0.65f, 0.45f, 1.0f, 2.0f, clock_.clock());
    // Speaker 2 is already present here, from the same decoded record, so skipping it must still
    // give identical JSON. It goes in first, yet the text matches, so the order of allSpeakers
    // doesn't follow insertion.
    if (mode == SpeakerInitializationMode::skip) fresh.upsertSpeakerRecord(decoded[1]);
    fresh.initializeKnownSpeakers(decoded, mode, true);
    EXPECT_EQ(platform::json::dump(platform::json::encode(fresh.allSpeakers())), text);
    // Comes after the JSON comparison because assigning can change the speakers. The known voices
    // find ids 1 to 3 again; axis 200, far from each of them, takes the next number, 4.
    for (std::size_t d = 0; d < 3; ++d) EXPECT_EQ(fresh.assignSpeaker(voice(d), 2)->id, std::to_string(d + 1));
    EXPECT_EQ(fresh.assignSpeaker(axis(200), 2)->id, "4");
  }
}

TEST_F(SpeakerMaintenanceTest, OddStoredRecordsAreSkippedOrTakenAsWritten) {
  ASSERT_TRUE(manager_.assignSpeaker(axis(0), 2).has_value());
  const auto stored = [](const std::string& id, std::size_t size) {
    std::vector<float> embedding(size, 0.0f);
    embedding[0] = 3;  // not normalised: kept as written
    platform::json::Value document = {{"id", id},          {"name", "N"},         {"currentEmbedding", embedding},
                                      {"duration", 1.0},   {"createdAt", 1.0},    {"updatedAt", 2.0},
                                      {"updateCount", 1},  {"rawEmbeddings", platform::json::Value::array()},
                                      {"isPermanent", false}};
    return platform::json::Decoder(platform::json::parse(platform::json::dump(document))).decode<Speaker>();
  };
  const std::string before = json();
  sink_->clear();
  // One value short of 256, the record is refused even in overwrite mode, and neither the speakers
  // nor the counter move.
  manager_.initializeKnownSpeakers({stored("8", 255)}, SpeakerInitializationMode::overwrite, false);
  EXPECT_EQ(loggedMessages().front(), "Skipping speaker 8 - invalid embedding size: 255");
  EXPECT_EQ(json(), before);
  EXPECT_EQ(manager_.nextSpeakerId(), 2);

  manager_.initializeKnownSpeakers({stored("guest", 256)}, SpeakerInitializationMode::merge, false);
  EXPECT_EQ(manager_.getSpeaker("guest")->currentEmbedding[0], 3);
  EXPECT_EQ(manager_.nextSpeakerId(), 2);

  // The largest 64-bit id leaves no room for highest + 1, so the next id stays at the maximum and
  // doesn't wrap. A voice that needs a new id is then refused, and the count stays at 3: speaker
  // 1, guest and this one.
  manager_.initializeKnownSpeakers({stored("9223372036854775807", 256)}, SpeakerInitializationMode::skip, false);
  EXPECT_EQ(manager_.highestSpeakerId(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(manager_.nextSpeakerId(), std::numeric_limits<std::int64_t>::max());
  sink_->clear();
  EXPECT_FALSE(manager_.assignSpeaker(axis(9), 2).has_value());
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"No speaker id left for a new speaker"}));
  EXPECT_EQ(manager_.speakerCount(), 3u);
}

}  // namespace
}  // namespace dezerezizi
