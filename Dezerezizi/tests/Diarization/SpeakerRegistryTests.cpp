/*
 * Exercises the speaker registry through its public calls: assigning an embedding to an existing
 * or new speaker, updating, searching and handing out ids. The fixture joins a manual clock, a
 * manager built on it and captured log output, so a test can check the returned speaker, the
 * stored state and the exact message together. Embeddings are unit vectors at chosen angles, which
 * makes the cosine distance predictable as 1 - cos(angle).
 */
#include <gtest/gtest.h>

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
using speakertest::norm;

class SpeakerRegistryTest : public testing::LogCapture {
 protected:
  // Must be declared before manager_: members are initialised in declaration order, and the
  // manager's initialiser calls clock_.clock().
  ManualClock clock_;
  // The tests below rely on 0.65 as the match limit for assignment, 0.45 as the closer limit for
  // moving the embedding, and 1.0 as the shortest duration that can create a speaker.
  SpeakerManager manager_{0.65f, 0.45f, 1.0f, 2.0f, clock_.clock()};

  // A unit vector at angle `degrees` from axis 0 towards axis 1.
  static std::vector<float> turned(double degrees) {
    std::vector<float> v(256, 0.0f);
    v[0] = static_cast<float>(std::cos(degrees * M_PI / 180));
    v[1] = static_cast<float>(std::sin(degrees * M_PI / 180));
    return v;
  }
};

TEST_F(SpeakerRegistryTest, FirstSpeakerOfAnEmptyRegistry) {
  // A duration equal to the 1.0 minimum is enough. With nobody to compare against, the closest
  // distance is infinite, hence the "inf" in the log line.
  const auto created = manager_.assignSpeaker(axis(0), 1.0f);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->id, "1");
  EXPECT_EQ(created->name, "Speaker 1");
  EXPECT_EQ(created->rawEmbeddings.size(), 1u);
  EXPECT_EQ(created->createdAt, platform::Date{1000});
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"Created new speaker 1 (distance to closest: inf)"}));
  EXPECT_EQ(manager_.nextSpeakerId(), 2);
  EXPECT_EQ(manager_.highestSpeakerId(), 1);
}

TEST_F(SpeakerRegistryTest, RefusedEmbeddingsChangeNothing) {
  struct Case {
    std::vector<float> embedding;
    float duration;
    std::string message;
  };
  // One bad value among 256 must be enough to refuse the whole embedding.
  std::vector<float> withNan = axis(0);
  withNan[5] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> withInf = axis(0);
  withInf[5] = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {
      {axis(0, 255), 5, "Invalid embedding size: 255"},
      {axis(0, 257), 5, "Invalid embedding size: 257"},
      {withNan, 5, "Embedding contains NaN or Inf"},
      {withInf, 5, "Embedding contains NaN or Inf"},
      {axis(3), 0.5f, "Audio segment too short (0.5s) to create new speaker"},
  };
  ASSERT_TRUE(manager_.assignSpeaker(axis(0), 2).has_value());
  // Compares the encoded text because Speaker equality looks past names and embeddings and would
  // miss a changed field.
  const std::string before = platform::json::dump(platform::json::encode(manager_.allSpeakers()));
  for (const auto& c : cases) {
    sink_->clear();
    // The short segment on axis 3 is at distance 1 from speaker 1, so it would need a new speaker,
    // and that is where the minimum duration applies. A refusal must not use up an id either.
    EXPECT_FALSE(manager_.assignSpeaker(c.embedding, c.duration).has_value()) << c.message;
    EXPECT_EQ(loggedMessages(), (std::vector<std::string>{c.message}));
    EXPECT_EQ(platform::json::dump(platform::json::encode(manager_.allSpeakers())), before);
    EXPECT_EQ(manager_.nextSpeakerId(), 2);
    EXPECT_EQ(manager_.highestSpeakerId(), 1);
  }
}

TEST_F(SpeakerRegistryTest, DistanceEqualToTheThresholdIsNoMatchForAssignment) {
  ASSERT_TRUE(manager_.assignSpeaker(axis(0), 2).has_value());
  const std::vector<float> probe = turned(60);
  // Taken from the same function and the stored embedding, so the threshold can equal the distance
  // exactly instead of being a rounded 0.5.
  const float distance = SpeakerUtilities::cosineDistance(probe, manager_.getSpeaker("1")->currentEmbedding);
  EXPECT_EQ(manager_.findSpeaker(probe, distance), "1");
  const auto matches = manager_.findMatchingSpeakers(probe, distance);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].speakerId, "1");
  // Searches accept a distance equal to the threshold, but assignment requires a smaller one, so
  // the probe becomes speaker 2.
  const auto assigned = manager_.assignSpeaker(probe, 2, distance);
  ASSERT_TRUE(assigned.has_value());
  EXPECT_EQ(assigned->id, "2");
}

TEST_F(SpeakerRegistryTest, MatchesUpdateByHowCloseTheyAre) {
  ASSERT_TRUE(manager_.assignSpeaker(axis(0), 2).has_value());
  clock_.seconds = 2000;
  // 30 degrees: distance 0.134, below both thresholds.
  const auto close = manager_.assignSpeaker(turned(30), 3);
  ASSERT_TRUE(close.has_value());
  EXPECT_EQ(close->id, "1");
  EXPECT_EQ(close->updateCount, 2);
  EXPECT_EQ(close->rawEmbeddings.size(), 2u);
  EXPECT_EQ(close->duration, 5);
  EXPECT_GT(close->currentEmbedding[1], 0);
  const auto embeddingBefore = close->currentEmbedding;
  // The blend points near 16.5 degrees; -50 degrees is about 0.60 away:
  // a match, but too far to move the embedding.
  clock_.seconds = 3000;
  // A match beyond 0.45 still adds its time (5 + 4 = 9) and stamps updatedAt, but leaves the
  // embedding, the history and the update count alone.
  const auto far = manager_.assignSpeaker(turned(-50), 4);
  ASSERT_TRUE(far.has_value());
  ASSERT_EQ(far->id, "1");
  EXPECT_EQ(far->updateCount, 2);
  EXPECT_EQ(far->rawEmbeddings.size(), 2u);
  EXPECT_EQ(far->currentEmbedding, embeddingBefore);
  EXPECT_EQ(far->duration, 9);
  EXPECT_EQ(far->updatedAt, platform::Date{3000});
}

TEST_F(SpeakerRegistryTest, TiesGoToTheFirstInIdOrder) {
  // Both speakers are 45 degrees from axis 0, at distance 0.293. Inserting "b" first shows that
  // the tie is settled by id and not by insertion order.
  manager_.upsertSpeaker("b", std::nullopt, turned(45), 1, {}, 1, std::nullopt, std::nullopt, false);
  manager_.upsertSpeaker("a", std::nullopt, turned(-45), 1, {}, 1, std::nullopt, std::nullopt, false);
  EXPECT_EQ(manager_.findClosestSpeaker(axis(0)).speakerId, "a");
  const auto matches = manager_.findMatchingSpeakers(axis(0), 0.5f);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].speakerId, "a");
}

TEST_F(SpeakerRegistryTest, IdsSortAsBytes) {
  for (const char* id : {"2", "10", "1"}) {
    manager_.upsertSpeaker(id, std::nullopt, axis(0), 1, {}, 1, std::nullopt, std::nullopt, std::string(id) != "1");
  }
  // Ids are compared as text, so "10" comes before "2".
  EXPECT_EQ(manager_.speakerIds(), (std::vector<std::string>{"1", "10", "2"}));
  EXPECT_EQ(manager_.permanentSpeakerIds(), (std::vector<std::string>{"10", "2"}));
}

TEST_F(SpeakerRegistryTest, AllZeroEmbeddingEnrolsWithoutHistoryAndNeverMatches) {
  const auto zero = manager_.assignSpeaker(std::vector<float>(256, 0.0f), 2);
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->currentEmbedding, std::vector<float>(256, 0.0f));
  EXPECT_TRUE(zero->rawEmbeddings.empty());
  // A zero vector has no direction and matches nothing, not even an identical zero vector, so the
  // second call enrols speaker 2.
  const auto again = manager_.assignSpeaker(std::vector<float>(256, 0.0f), 2);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->id, "2");
}

TEST_F(SpeakerRegistryTest, UpdateOfAnUnknownSpeakerIsLogged) {
  ASSERT_TRUE(manager_.assignSpeaker(axis(0), 2).has_value());
  sink_->clear();
  manager_.updateExistingSpeaker("9", axis(0), 1, 0);
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"Speaker 9 not found in database"}));
  EXPECT_EQ(manager_.getSpeaker("1")->duration, 2);
}

TEST_F(SpeakerRegistryTest, NoIdLeftAtTheLargestNumber) {
  // A numeric id given from outside moves the id counter too. Here the next number would overflow,
  // so the counter stays at the maximum and new speakers are refused.
  manager_.upsertSpeaker("9223372036854775807", std::nullopt, axis(0), 1, {}, 1, std::nullopt, std::nullopt, false);
  EXPECT_EQ(manager_.nextSpeakerId(), std::numeric_limits<std::int64_t>::max());
  sink_->clear();
  // Axis 7 is at distance 1 from the stored speaker, so this can't match and has to ask for a new
  // id.
  EXPECT_FALSE(manager_.assignSpeaker(axis(7), 2).has_value());
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"No speaker id left for a new speaker"}));
  EXPECT_EQ(manager_.speakerCount(), 1u);
  manager_.initializeKnownSpeakers({}, SpeakerInitializationMode::skip, false);
  EXPECT_EQ(manager_.nextSpeakerId(), std::numeric_limits<std::int64_t>::max());
}

TEST_F(SpeakerRegistryTest, QueriesHandOutCopies) {
  ASSERT_TRUE(manager_.assignSpeaker(axis(0), 2).has_value());
  auto copy = manager_.getSpeaker("1");
  // Changes the caller's copy only; a change to a stored speaker has to go through the manager.
  copy->name = "changed";
  EXPECT_EQ(manager_.getSpeaker("1")->name, "Speaker 1");
  EXPECT_TRUE(manager_.hasSpeaker("1"));
  EXPECT_FALSE(manager_.hasSpeaker("2"));
  EXPECT_EQ(manager_.findSpeakers([](const Speaker& s) { return s.duration > 1; }), (std::vector<std::string>{"1"}));
}

}  // namespace
}  // namespace dezerezizi
