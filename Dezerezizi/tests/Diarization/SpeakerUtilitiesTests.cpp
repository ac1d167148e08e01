/*
 * Pins down the results and exact log texts of the static functions of SpeakerUtilities: distance,
 * quality checks, assignment decisions, speaker creation, raw embedding lists, merging and
 * averaging. Tests of pure results use plain TEST, while those that also read the log use the
 * fixture below. Most inputs are two- or four-value vectors, so that expected numbers can be
 * worked out by hand. Where a function stamps a time that a test checks, a ManualClock supplies
 * it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Dezerezizi/Diarization/Speakers/SpeakerUtilities.h"
#include "Dezerezizi/tests/Diarization/SpeakerTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"

namespace dezerezizi {
namespace {

using speakertest::axis;
using speakertest::entry;
using speakertest::ManualClock;
using speakertest::norm;
using U = SpeakerUtilities;

// Messages gather in sink_ for the length of a test, so a test clears it before each call whose
// full log it compares; otherwise earlier messages would count too.
class SpeakerUtilitiesTest : public testing::LogCapture {};

const float kInf = std::numeric_limits<float>::infinity();
const float kNan = std::numeric_limits<float>::quiet_NaN();

TEST_F(SpeakerUtilitiesTest, CosineDistanceCases) {
  struct Case {
    std::vector<float> a, b;
    float distance;
    std::vector<std::string> messages;
  };
  // The NaN row shares the zero vector's outcome and message, so a caller sees infinity and never
  // a NaN distance.
  const std::vector<Case> cases = {
      {{0.3f, -0.7f, 2}, {0.3f, -0.7f, 2}, 0, {}},
      {{1, 2}, {-1, -2}, 2, {}},
      {{1, 0}, {0, 1}, 1, {}},
      {{1, 0}, {0, 0}, kInf, {"Zero magnitude embedding detected"}},
      {{1, kNan}, {1, 0}, kInf, {"Zero magnitude embedding detected"}},
      {{1, 0}, {1, 0, 0}, kInf, {"Invalid embeddings: a.count=2, b.count=3"}},
      {{}, {}, kInf, {"Invalid embeddings: a.count=0, b.count=0"}},
  };
  for (const auto& c : cases) {
    sink_->clear();
    const float d = U::cosineDistance(c.a, c.b);
    // Infinity is compared exactly because EXPECT_NEAR would subtract infinity from infinity, get
    // NaN and fail.
    if (std::isinf(c.distance)) {
      EXPECT_EQ(d, kInf);
    } else {
      EXPECT_NEAR(d, c.distance, 1e-6);
    }
    EXPECT_EQ(loggedMessages(), c.messages);
  }
}

TEST_F(SpeakerUtilitiesTest, ValidateEmbeddingCases) {
  struct Case {
    std::vector<float> embedding;
    bool valid;
    std::string message;
  };
  // The expected messages fix the order of the checks. {0.05, 0.05} has magnitude sqrt(0.005) =
  // 0.0707, under the 0.1 limit. A NaN is reported by the magnitude check, while an infinity
  // passes that one and is caught by the finiteness check.
  const std::vector<Case> cases = {
      {{}, false, "Empty embedding"},
      {{0.05f, 0.05f}, false, "Low magnitude embedding: 0.07071068"},
      {{1, kInf}, false, "Embedding contains NaN or Inf"},
      {{1, kNan}, false, "Low magnitude embedding: nan"},
      {{1, 2}, true, ""},
  };
  for (const auto& c : cases) {
    sink_->clear();
    EXPECT_EQ(U::validateEmbedding(c.embedding, 0.1f), c.valid);
    EXPECT_EQ(loggedMessages(), c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
  }
}

TEST_F(SpeakerUtilitiesTest, NonFiniteValuesUnderAFiniteMagnitudeAreRefused) {
  // Infinity makes the magnitude infinite and so "large"; -inf + inf cannot
  // hide it either: the finiteness check has the last word.
  EXPECT_FALSE(U::validateEmbedding({1, kInf}, 0.1f));
  EXPECT_FALSE(U::validateEmbedding({1, -kInf}, 0.1f));
}

TEST(SpeakerUtilities, DecideAssignmentTable) {
  struct Case {
    float distance, duration;
    bool assign, update;
    const char* reason;
  };
  // A very close match (0.1) is assigned even at 0.5 s but updates the speaker only with enough
  // duration. Between 0.4 and 0.5 the update stops while assignment goes on. At 0.7 the distance
  // refuses whatever the duration, and NaN falls on the same side.
  for (const Case c : {Case{0.1f, 0.5f, true, false, "Very high confidence match"},
                       Case{0.1f, 5, true, true, "Very high confidence match"},
                       Case{0.4f, 5, true, true, "Sufficient confidence and duration"},
                       Case{0.5f, 5, true, false, "Sufficient confidence and duration"},
                       Case{0.5f, 0.5f, false, false, "Duration too short"},
                       Case{0.7f, 5, false, false, "Distance too far"},
                       Case{kNan, 5, false, false, "Distance too far"}}) {
    const auto d = U::decideAssignment(c.distance, c.duration, U::AssignmentConfig::standard);
    EXPECT_EQ(d.shouldAssign, c.assign) << c.distance << " " << c.duration;
    EXPECT_EQ(d.shouldUpdate, c.update) << c.distance << " " << c.duration;
    EXPECT_EQ(d.reason, c.reason);
    // NaN equals nothing, itself included, so the confidence of that row cannot be compared.
    if (!std::isnan(c.distance)) {
      EXPECT_EQ(d.confidence, 1 - c.distance);
    }
  }
  EXPECT_EQ(U::AssignmentConfig::strict, (U::AssignmentConfig{0.55f, 0.45f, 4.0f, 1.0f}));
  EXPECT_FALSE(U::decideAssignment(0.6f, 5, U::AssignmentConfig::strict).shouldAssign);
}

TEST(SpeakerUtilities, ClosestSpeakerTiesGoToTheFirst) {
  // Both a and b lie 45° from {1, 0}, at distance 1 - 0.7071 = 0.2929, so only list order
  // separates them. The zero vector of c has infinite distance and cannot win.
  const std::vector<Speaker> speakers = {Speaker("a", std::nullopt, {1, 1}), Speaker("b", std::nullopt, {1, -1}),
                                         Speaker("c", std::nullopt, {0, 0})};
  const auto [speaker, distance] = U::findClosestSpeaker({1, 0}, speakers);
  ASSERT_TRUE(speaker.has_value());
  EXPECT_EQ(speaker->id, "a");
  EXPECT_NEAR(distance, 1 - std::sqrt(0.5f), 1e-6);
  const auto none = U::findClosestSpeaker({1, 0}, {});
  EXPECT_FALSE(none.first.has_value());
  EXPECT_EQ(none.second, kInf);
}

TEST_F(SpeakerUtilitiesTest, SpeakerCreation) {
  // The embedding is invalid too, yet the reason names the duration: that check comes first.
  const auto shortOne = U::prepareSpeakerCreation("7", std::nullopt, {0, 0}, 3.9f, U::AssignmentConfig::standard);
  ASSERT_TRUE(std::holds_alternative<U::SpeakerCreationFailure>(shortOne));
  EXPECT_EQ(std::get<U::SpeakerCreationFailure>(shortOne).reason, "Duration 3.9 < minimum 4.0");

  sink_->clear();
  EXPECT_FALSE(U::createSpeaker("7", std::nullopt, {0, 0}, 5, U::AssignmentConfig::standard).has_value());
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"Low magnitude embedding: 0.0",
                                                        "Failed to create speaker: Invalid embedding: failed quality checks"}));

  // The function from clock() holds a pointer to this object, so the object must outlive every use
  // of it.
  ManualClock clock;
  // {3, 4} has length 5 and is stored at unit length as {0.6, 0.8}.
  const auto created = U::createSpeaker("7", std::nullopt, {3, 4}, 5, U::AssignmentConfig::standard, clock.clock());
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->name, "Speaker 7");
  EXPECT_EQ(created->currentEmbedding, (std::vector<float>{0.6f, 0.8f}));
  EXPECT_EQ(created->createdAt, platform::Date{1000});
  EXPECT_EQ(created->updateCount, 1);
  EXPECT_FALSE(created->isPermanent);
}

TEST_F(SpeakerUtilitiesTest, AppendKeepsTheLimitAndDropsTheOldest) {
  std::vector<RawEmbedding> sixty;
  for (int i = 0; i < 60; ++i) sixty.push_back(entry(std::to_string(i), axis(0, 4), 60 - i));  // newest first
  // The list already exceeds the limit of 50. An append then swaps one entry for one, leaving 60,
  // and does not trim down to the limit. The oldest is found by timestamp: here it stands last,
  // not first.
  const auto appended = U::appendRawEmbedding(sixty, "new", {0, 2, 0, 0}, platform::Date{100}, 50);
  ASSERT_TRUE(appended.has_value());
  EXPECT_EQ(appended->list.size(), 60u);
  EXPECT_EQ(appended->list.front().segmentId, "0");
  EXPECT_EQ(appended->list[58].segmentId, "58");  // "59", the oldest, went
  // The new entry goes to the end, scaled from {0, 2, 0, 0} to unit length.
  EXPECT_EQ(appended->list.back().embedding, axis(1, 4));
  EXPECT_TRUE(appended->shouldRecalculate);

  const auto first = U::appendRawEmbedding({}, "x", axis(0, 4), platform::Date{1}, 50);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->list.size(), 1u);
  EXPECT_FALSE(first->shouldRecalculate);
  // The third entry asks for a recalculation although the list is far below its limit; the first
  // does not.
  EXPECT_TRUE(U::appendRawEmbedding({entry("a", axis(0, 4), 1), entry("b", axis(0, 4), 2)}, "x", axis(0, 4),
                                    platform::Date{3}, 50)
                  ->shouldRecalculate);

  sink_->clear();
  EXPECT_FALSE(U::appendRawEmbedding({}, "AB-1", {0, 0, 0, 0}, platform::Date{1}, 50).has_value());
  EXPECT_EQ(loggedMessages().back(), "Invalid embedding for segment AB-1");
}

TEST_F(SpeakerUtilitiesTest, RemoveAndProcessUpdate) {
  const auto removed = U::removeRawEmbedding({entry("a", axis(0, 4), 1), entry("b", axis(1, 4), 2)}, "a");
  EXPECT_EQ(removed.list.size(), 1u);
  ASSERT_TRUE(removed.removed.has_value());
  EXPECT_TRUE(removed.shouldRecalculate);
  // An unknown id is no error: the list comes back unchanged and nothing needs recalculating.
  const auto none = U::removeRawEmbedding({entry("a", axis(0, 4), 1)}, "z");
  EXPECT_EQ(none.list.size(), 1u);
  EXPECT_FALSE(none.removed.has_value());
  EXPECT_FALSE(none.shouldRecalculate);

  sink_->clear();
  // A segment of 0.5 s under the minimum of 1 s gives no update, and does so silently.
  EXPECT_FALSE(U::processEmbeddingUpdate(axis(0, 4), {}, axis(1, 4), "s", 1, 0.5f, 0.9f, 1.0f).has_value());
  EXPECT_TRUE(loggedMessages().empty());

  ManualClock clock;
  // The new embedding is scaled to unit length before the blend: half of each axis gives {0.5,
  // 0.5}, then 0.7071 each. Blending the raw 3 would give about {0.32, 0.95}. The duration becomes
  // 1 + 2 = 3.
  const auto update = U::processEmbeddingUpdate(axis(0, 4), {}, {0, 3, 0, 0}, "s", 1, 2, 0.5f, 1.0f, clock.clock());
  ASSERT_TRUE(update.has_value());
  // Blends the embedding held before the call, not a history mean.
  ASSERT_TRUE(update->updatedMainEmbedding.has_value());
  EXPECT_NEAR((*update->updatedMainEmbedding)[0], std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR((*update->updatedMainEmbedding)[1], std::sqrt(0.5f), 1e-6);
  EXPECT_EQ(update->updatedDuration, 3);
  ASSERT_EQ(update->updatedRawEmbeddings.size(), 1u);
  EXPECT_EQ(update->updatedRawEmbeddings[0].timestamp, platform::Date{1000});
  EXPECT_FALSE(update->shouldRecalculate);

  // Two values cannot be blended with four. The update is still returned, without a main
  // embedding, so callers must test that field separately.
  const auto mismatched = U::processEmbeddingUpdate({1, 0}, {}, axis(1, 4), "s", 1, 2, 0.5f, 1.0f);
  ASSERT_TRUE(mismatched.has_value());
  EXPECT_FALSE(mismatched->updatedMainEmbedding.has_value());
  EXPECT_EQ(loggedMessages().back(), "Invalid embeddings for update");
}

TEST(SpeakerUtilities, MergeSpeakerDataKeepsTheNewest) {
  std::vector<RawEmbedding> a, b;
  for (int i = 0; i < 40; ++i) a.push_back(entry("a" + std::to_string(i), axis(0, 4), i));
  for (int i = 0; i < 30; ++i) b.push_back(entry("b" + std::to_string(i), axis(1, 4), 100 + i));
  // Of 70 entries the 50 newest stay, newest first: all 30 of b, then a39 down to a20.
  const auto merged = U::mergeSpeakerData(a, b, 50, 2, 3);
  ASSERT_EQ(merged.rawEmbeddings.size(), 50u);
  EXPECT_EQ(merged.rawEmbeddings.front().segmentId, "b29");
  EXPECT_EQ(merged.rawEmbeddings.back().segmentId, "a20");
  EXPECT_EQ(merged.duration, 5);
  ASSERT_TRUE(merged.mainEmbedding.has_value());
  // The kept entries are 30 along axis 1 and 20 along axis 0, a ratio of 1.5; the uncut lists
  // would stand at 30 to 40, or 0.75.
  EXPECT_NEAR((*merged.mainEmbedding)[1] / (*merged.mainEmbedding)[0], 1.5f, 1e-5);
}

TEST(SpeakerUtilities, AverageEmbeddings) {
  // The first embedding sets the size, so the three-value one is left out and the mean is {3, 4}
  // at unit length.
  const auto mean = U::averageEmbeddings({{3, 4}, {1, 2, 3}});
  ASSERT_TRUE(mean.has_value());
  EXPECT_EQ(*mean, (std::vector<float>{0.6f, 0.8f}));
  EXPECT_FALSE(U::averageEmbeddings({}).has_value());
  // An empty first embedding leaves no size to match, so there is no mean even though a non-empty
  // one follows.
  EXPECT_FALSE(U::averageEmbeddings({{}, {1}}).has_value());
}

}  // namespace
}  // namespace dezerezizi
