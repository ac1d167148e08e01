#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <random>
#include <fstream>
#include <sstream>
#include <set>
#include <tuple>

#include "Dezerezizi/Diarization/Offline/OfflineDiarizationError.h"
#include "Dezerezizi/Diarization/models/VoiceStatistics.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizerManager.h"
#include "Dezerezizi/Diarization/Offline/OfflineReconstruction.h"
#include "Dezerezizi/Diarization/Offline/OfflineSegmentationProcessor.h"
#include "Dezerezizi/Diarization/Offline/VoiceShift.h"
#include "Dezerezizi/tests/Diarization/ScriptedModels.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Logging/Log.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/System/OperatingSystemVersion.h"
#include "platform/ml/testing/FunctionModel.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using Matrix = std::vector<std::vector<double>>;
using Labels = std::vector<std::int64_t>;

TEST(Assignment, ConstrainedKeepsOneLocalSpeakerPerCentroid) {
  const Matrix centroids{{1, 0}, {0, 1}};
  // Both embeddings of chunk 0 lean to centroid 0; the third is alone.
  const Matrix embeddings{{1, 0.1}, {1, 0.3}, {1, 0.2}};
  EXPECT_EQ(OfflineDiarizerManager::assignEmbeddings(embeddings, {0, 0, 1}, centroids, true), (Labels{0, 1, 0}));
  EXPECT_EQ(OfflineDiarizerManager::assignEmbeddings(embeddings, {0, 0, 1}, centroids, false), (Labels{0, 0, 0}));
  // Three local speakers, two centroids: one is left without a speaker.
  EXPECT_EQ(OfflineDiarizerManager::assignEmbeddings({{1, 0}, {0, 1}, {0.7, 0.7}}, {4, 4, 4}, centroids, true),
            (Labels{0, 1, -2}));
  EXPECT_EQ(OfflineDiarizerManager::assignEmbeddings({}, {}, centroids, true), Labels{});
  EXPECT_EQ(OfflineDiarizerManager::assignEmbeddings({{1, 0}, {0, 1}}, {0, 1}, {}, true), (Labels{0, 0}));
}

TimedEmbedding timed(std::int64_t chunk, std::int64_t speaker, std::vector<float> embedding) {
  TimedEmbedding t;
  t.chunkIndex = chunk;
  t.speakerIndex = speaker;
  t.startFrame = 10;
  t.endFrame = 19;
  t.startTime = chunk * 2.0 + 0.1;
  t.endTime = chunk * 2.0 + 0.5;
  t.embedding256 = std::move(embedding);
  t.rho128 = {0.25, -1.5};
  t.frameWeights = {1, 1};
  return t;
}

class Export : public testing::LogCapture {};

TEST_F(Export, WritesEveryEmbeddingAndMarksMissingClusters) {
  auto temp = platform::PrivateTempFolder::create("export-");
  const auto path = (temp.path() / "embeddings.json").string();
  const std::vector<TimedEmbedding> list{timed(0, 0, {0.5f}), timed(0, 1, {0.25f}), timed(1, 0, {1.0f})};
  OfflineDiarizerManager::exportEmbeddings(list, {1, 0}, path);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string first =
      R"([{"chunkIndex":0,"speakerIndex":0,"startFrame":10,"endFrame":19,"startTime":0.1,"endTime":0.5,"embedding256":[0.5],"rho128":[0.25,-1.5],"cluster":1})";
  EXPECT_EQ(text.str().substr(0, first.size()), first);
  const auto document = platform::json::parse(text.str());
  ASSERT_EQ(document.size(), 3u);
  EXPECT_EQ(document[1]["cluster"], 0);
  EXPECT_EQ(document[2]["cluster"], -1);
  EXPECT_FALSE(document[0].contains("frameWeights"));
  // A second export replaces the file; −2 is written as it is.
  OfflineDiarizerManager::exportEmbeddings({list[0]}, {-2}, path);
  EXPECT_EQ(platform::json::parse([&] { std::ifstream again(path); std::stringstream t; t << again.rdbuf(); return t.str(); }())[0]["cluster"], -2);
  EXPECT_THROW(OfflineDiarizerManager::exportEmbeddings(list, {}, (temp.path() / "missing" / "e.json").string()),
               OfflineDiarizationError);
  std::vector<TimedEmbedding> bad{timed(0, 0, {std::numeric_limits<float>::quiet_NaN()})};
  EXPECT_ANY_THROW(OfflineDiarizerManager::exportEmbeddings(bad, {0}, path));

  const auto chunks = OfflineDiarizerManager::buildPublicChunkEmbeddings(list, {0, 4, -2});
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].speakerId, "S1");
  EXPECT_EQ(chunks[1].speakerId, "S5");
  EXPECT_EQ(chunks[2].speakerId, "S-1");
  EXPECT_EQ(chunks[2].startTimeSeconds, 2.1);
  EXPECT_TRUE(OfflineDiarizerManager::buildPublicChunkEmbeddings(list, {1, 0}).empty());
  const auto messages = loggedMessages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "buildPublicChunkEmbeddings: timedEmbeddings.count (3) != assignments.count (2); chunkEmbeddings will be empty"),
            messages.end());
}

SegmentationOutput grid(std::vector<std::vector<std::vector<float>>> weights, std::vector<double> offsets, double frame) {
  SegmentationOutput s;
  s.numChunks = static_cast<std::int64_t>(weights.size());
  s.numFrames = weights.empty() ? 0 : static_cast<std::int64_t>(weights[0].size());
  s.numSpeakers = 3;
  s.speakerWeights = std::move(weights);
  s.chunkOffsets = std::move(offsets);
  s.frameDuration = frame;
  return s;
}

TEST(Reconstruction, VotesCountsAndCleanUp) {
  OfflineDiarizerConfig config;
  config.embedding.minSegmentDurationSeconds = 0;
  const OfflineReconstruction reconstruction{config};
  const Matrix centroids{{1, 0}, {0, 1}};
  // Frame 0 covered by a one-speaker and a two-speaker window: 3/2 rounds
  // to 2 speakers; frame 1 has 1/2, which rounds to none.
  const auto s = grid({{{1, 0, 0}, {0, 0, 0}}, {{1, 1, 0}, {1, 0, 0}}}, {0.0, 0.0}, 1.0);
  const auto segments = reconstruction.buildSegments(s, {{0, 1, -2}, {0, 1, -2}}, centroids);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].speakerId(), "S1");
  EXPECT_EQ(segments[1].speakerId(), "S2");
  EXPECT_EQ(segments[0].endTimeSeconds(), 1.0f);
  EXPECT_EQ(segments[0].embedding(), (std::vector<float>{1, 0}));
  // A speaker without a cluster still counts; without re-embedding the
  // frame goes to cluster 0 with quality 0.
  const auto lone = reconstruction.buildSegments(grid({{{1, 0, 0}}}, {0.0}, 1.0), {{-2, -2, -2}}, centroids);
  ASSERT_EQ(lone.size(), 1u);
  EXPECT_EQ(lone[0].speakerId(), "S1");
  EXPECT_EQ(lone[0].qualityScore(), 0.0f);
  EXPECT_TRUE(reconstruction.buildSegments(grid({}, {}, 1.0), {}, centroids).empty());
  EXPECT_TRUE(reconstruction.buildSegments(grid({{{1, 0, 0}}}, {0.0}, 0.0), {{0}}, centroids).empty());
}

struct MajorityCase {
  const char* name;
  std::int64_t minority;  // the cluster one window of five puts on frame 4
  std::int64_t majority;  // the one the other four do
};

TEST(Reconstruction, AFrameGoesToTheClusterMostOfItsWindowsVoteFor) {
  OfflineDiarizerConfig config;
  config.embedding.minSegmentDurationSeconds = 0;
  const OfflineReconstruction reconstruction{config};
  const Matrix centroids{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const MajorityCase& c : {MajorityCase{"minority numbered first", 0, 2}, MajorityCase{"minority numbered last", 2, 0},
                                MajorityCase{"minority in the middle", 1, 2}}) {
    SCOPED_TRACE(c.name);
    // Five windows of five 1 s frames, one frame apart: frame 4 lies in all.
    const auto s = grid(std::vector<std::vector<std::vector<float>>>(5, std::vector<std::vector<float>>(5, {1, 0, 0})),
                        {0, 1, 2, 3, 4}, 1.0);
    const std::vector<std::vector<std::int64_t>> clusters{
        {c.minority, -2, -2}, {c.majority, -2, -2}, {c.majority, -2, -2}, {c.majority, -2, -2}, {c.majority, -2, -2}};
    const auto segments = reconstruction.buildSegments(s, clusters, centroids);
    const std::string majority = "S" + std::to_string(c.majority + 1);
    bool covered = false;
    for (const auto& segment : segments) {
      if (segment.startTimeSeconds() <= 4.0f && segment.endTimeSeconds() >= 5.0f) {
        EXPECT_EQ(segment.speakerId(), majority);
        covered = true;
      }
    }
    EXPECT_TRUE(covered);
    // Frame 0 lies only in the minority's window: it keeps it.
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments.front().speakerId(), "S" + std::to_string(c.minority + 1));
    EXPECT_EQ(segments.front().startTimeSeconds(), 0.0f);
  }
}

// The clusters' numbers are names: numbering them otherwise renames the
// speakers and changes nothing else, also where windows disagree as much as
// they agree and where speech lies on no cluster.
TEST(Reconstruction, RenumberingTheClustersOnlyRenamesTheSpeakers) {
  OfflineDiarizerConfig config;
  config.embedding.minSegmentDurationSeconds = 0;
  const OfflineReconstruction reconstruction{config};
  const Matrix centroids{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  using Frames = std::vector<std::vector<float>>;
  // Windows of four 1 s frames, two apart. Frames 2–3: one window says
  // cluster 0, one cluster 1. Frames 6–7: speech no cluster holds, between
  // cluster 1 (frame 5) and cluster 2 (frame 8). Frames 10–13: two at once.
  const auto s = grid({Frames(4, {1, 0, 0}), Frames(4, {1, 0, 0}),
                       Frames{{1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}}, Frames(4, {1, 1, 0})},
                      {0, 2, 6, 10}, 1.0);
  const std::vector<std::vector<std::int64_t>> clusters{{0, -2, -2}, {1, -2, -2}, {-2, 2, -2}, {0, 2, -2}};
  struct Span {
    std::string speaker;
    float start, end;
    bool operator<(const Span& o) const { return std::tie(start, end, speaker) < std::tie(o.start, o.end, o.speaker); }
    bool operator==(const Span&) const = default;
  };
  const auto run = [&](const std::vector<std::int64_t>& number) {
    std::vector<std::vector<std::int64_t>> renumbered = clusters;
    for (auto& row : renumbered)
      for (auto& c : row)
        if (c >= 0) c = number[static_cast<std::size_t>(c)];
    Matrix moved(centroids.size());
    for (std::size_t c = 0; c < centroids.size(); ++c) moved[static_cast<std::size_t>(number[c])] = centroids[c];
    std::vector<Span> spans;
    for (const auto& segment : reconstruction.buildSegments(s, renumbered, moved)) {
      // The speaker named back by the first numbering.
      const auto found = std::find(number.begin(), number.end(), std::stoll(segment.speakerId().substr(1)) - 1);
      spans.push_back({"S" + std::to_string(found - number.begin() + 1), segment.startTimeSeconds(), segment.endTimeSeconds()});
    }
    std::sort(spans.begin(), spans.end());
    return spans;
  };
  const std::vector<Span> expected{{"S1", 0, 4}, {"S2", 4, 7}, {"S3", 7, 14}, {"S1", 10, 14}};
  for (const auto& number : std::vector<std::vector<std::int64_t>>{
           {0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}) {
    SCOPED_TRACE(::testing::PrintToString(number));
    auto sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(run(number), sorted);
  }
}

// The frames of a local speaker embedded in pieces go to a slot of their
// own piece (those between its speech with them), each given that piece's
// cluster; other local speakers keep theirs; without pieces the
// segmentation is used as it is.
TEST(Reconstruction, PiecesOfALocalSpeakerTakeTheirOwnFrames) {
  SegmentationOutput seg;
  seg.numChunks = 2;
  seg.numFrames = 6;
  seg.numSpeakers = 2;
  seg.frameDuration = 0.5;
  seg.chunkOffsets = {0.0, 3.0};
  seg.speakerWeights = {{{1, 0}, {1, 0}, {1, 1}, {1, 0}, {1, 0}, {0, 0}},
                        {{0, 1}, {0, 1}, {0, 1}, {0, 0}, {0, 0}, {0, 0}}};
  const auto embedding = [](std::int64_t chunk, std::int64_t speaker, bool piece, std::vector<float> weights) {
    TimedEmbedding t;
    t.chunkIndex = chunk;
    t.speakerIndex = speaker;
    t.piece = piece;
    t.clustered = !piece;
    t.frameWeights = std::move(weights);
    return t;
  };
  // Chunk 0's local speaker 0: whole, then two pieces (frame 2, overlapped,
  // left out of the speech but held by the first); local speaker 1 whole.
  std::vector<TimedEmbedding> list{embedding(0, 0, false, {1, 1, 0, 1, 1, 0}),
                                   embedding(0, 0, true, {1, 1, 1e-6f, 0, 0, 0}),
                                   embedding(0, 0, true, {0, 0, 0, 1, 1, 1e-6f}), embedding(0, 1, false, {0, 0, 1, 0, 0, 0}),
                                   embedding(1, 1, false, {1, 1, 1, 0, 0, 0})};
  std::vector<std::vector<std::int64_t>> clusters;
  const auto split = OfflineDiarizerManager::splitByPieces(seg, list, {0, 0, 1, 2, 2}, 3, clusters);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->numSpeakers, 4);
  EXPECT_EQ(split->chunkOffsets, seg.chunkOffsets);
  EXPECT_EQ(clusters, (std::vector<std::vector<std::int64_t>>{{0, 1, 2, -2}, {-2, -2, 2, -2}}));
  const std::vector<std::vector<std::vector<float>>> expected{
      {{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}},
      {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
  EXPECT_EQ(split->speakerWeights, expected);
  // The reconstruction on it: cluster 1 over the second piece's 1.5-2.5 s,
  // though the whole local speaker was cluster 0.
  OfflineDiarizerConfig config;
  config.embedding.minSegmentDurationSeconds = 0;
  const auto segments = OfflineReconstruction{config}.buildSegments(*split, clusters, {{1, 0}, {0, 1}, {1, 1}});
  std::vector<std::tuple<std::string, float, float>> found;
  for (const auto& s : segments) found.emplace_back(s.speakerId(), s.startTimeSeconds(), s.endTimeSeconds());
  EXPECT_EQ(found, (std::vector<std::tuple<std::string, float, float>>{
                       {"S1", 0.0f, 1.5f}, {"S3", 1.0f, 1.5f}, {"S2", 1.5f, 2.5f}, {"S3", 3.0f, 4.5f}}));

  // Without pieces: no new segmentation, one column per local speaker.
  list.erase(list.begin() + 1, list.begin() + 3);
  EXPECT_FALSE(OfflineDiarizerManager::splitByPieces(seg, list, {0, 2, 2}, 3, clusters));
  EXPECT_EQ(clusters, (std::vector<std::vector<std::int64_t>>{{0, 2}, {-2, 2}}));
  // A cluster out of range or a local speaker outside the window is no one.
  EXPECT_FALSE(OfflineDiarizerManager::splitByPieces(seg, list, {3, -2, 1}, 3, clusters));
  EXPECT_EQ(clusters, (std::vector<std::vector<std::int64_t>>{{-2, -2}, {-2, 1}}));
}

// A piece takes another cluster than its whole local speaker only when it
// is plainly nearer to it.
TEST(Reconstruction, APieceLeavesItsWholeOnlyForAClearlyNearerCluster) {
  const Matrix centroids{{1, 0}, {0, 1}};
  const auto at = [](double degrees) {
    const double r = degrees * 3.14159265358979323846 / 180;
    return std::vector<double>{std::cos(r), std::sin(r)};
  };
  const auto entry = [](std::int64_t chunk, bool piece) {
    TimedEmbedding t;
    t.chunkIndex = chunk;
    t.piece = piece;
    return t;
  };
  struct Case {
    const char* name;
    double degrees;        // the piece's angle from centroid 0 (its whole's)
    std::int64_t whole;    // the whole local speaker's cluster
    std::int64_t expected;
  };
  // At 45° both are as near; cos 40° − cos 50° = 0.123, cos 44° − cos 46° = 0.024.
  for (const Case& c : {Case{"far nearer the other", 80, 0, 1}, Case{"a little nearer the other", 46, 0, 0},
                        Case{"plainly nearer the other", 50, 0, 1}, Case{"nearer its whole", 10, 0, 0},
                        Case{"its whole has no cluster", 46, -2, 1}}) {
    SCOPED_TRACE(c.name);
    const std::vector<TimedEmbedding> timed{entry(0, false), entry(0, true), entry(1, true)};
    const Matrix embeddings{at(0), at(c.degrees), at(c.degrees)};
    std::vector<std::int64_t> assignments{c.whole, c.degrees > 45 ? 1 : 0, c.degrees > 45 ? 1 : 0};
    OfflineDiarizerManager::keepWholeUnlessClearlyAnother(timed, embeddings, centroids, 0.05, assignments);
    EXPECT_EQ(assignments[0], c.whole);
    EXPECT_EQ(assignments[1], c.expected);
    // A piece of a window without a whole of its own keeps its nearest.
    EXPECT_EQ(assignments[2], c.degrees > 45 ? 1 : 0);
  }
}

// A cluster nearly all of whose local speakers have a piece of another
// voice is a mixture of two (an overlap's), not a speaker.
TEST(Reconstruction, AClusterOfRunsJoiningTwoVoicesIsFound) {
  // One local speaker per window: its cluster, and its pieces' (none when
  // empty); a short one left out of the clustering when `clustered` is off.
  struct Member {
    std::int64_t cluster;
    std::vector<std::int64_t> pieces;
    bool clustered = true;
  };
  struct Case {
    const char* name;
    std::vector<Member> members;
    std::optional<std::size_t> expected;
  };
  const Member pure0{0, {0, 0}}, pure1{1, {1, 1}}, joined1{1, {1, 0}}, joined2{2, {0, 2}}, whole0{0, {}};
  const std::vector<Case> cases{
      {"every run of cluster 1 joins another voice", {pure0, whole0, joined1, joined1, joined1}, 1},
      {"three of four", {pure0, pure1, joined1, joined1, joined1}, 1},
      {"half of a speaker of short turns", {pure0, pure1, pure1, joined1, joined1}, std::nullopt},
      {"an unclustered run does not count", {pure0, pure1, {1, {1, 0}, false}, {1, {1, 0}, false}}, std::nullopt},
      {"the larger share of two", {pure0, pure1, joined1, joined1, joined1, joined2, joined2}, 2},
      {"of equal shares the smaller", {pure0, joined1, joined1, joined1, joined2, joined2, joined2, joined2}, 1},
      {"no pieces", {whole0, {1, {}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TimedEmbedding> timed;
    std::vector<std::int64_t> assignments;
    for (std::size_t w = 0; w < c.members.size(); ++w) {
      TimedEmbedding whole;
      whole.chunkIndex = static_cast<std::int64_t>(w);
      whole.clustered = c.members[w].clustered;
      timed.push_back(whole);
      assignments.push_back(c.members[w].cluster);
      for (std::int64_t p : c.members[w].pieces) {
        TimedEmbedding piece = whole;
        piece.piece = true;
        piece.clustered = false;
        timed.push_back(piece);
        assignments.push_back(p);
      }
    }
    EXPECT_EQ(OfflineDiarizerManager::joinedCluster(timed, assignments, 3), c.expected);
  }
}

// Two clusters whose means differ only as one voice's change of pitch moves
// it are one voice; the same distance any other way keeps them two.
TEST(Reconstruction, ClustersApartByAPitchMoveAreFound) {
  // The metric discounts the first value (the way a pitch moves a voice)
  // nine times; each cluster's local speakers lie at their cluster's mean.
  const std::vector<double> metric{1.0 / 9, 0, 0, 1};
  struct Member {
    std::int64_t cluster;
    std::vector<double> projection;
    bool piece = false;
    bool clustered = true;
  };
  struct Case {
    const char* name;
    std::vector<Member> members;
    std::optional<std::pair<std::size_t, std::size_t>> expected;
  };
  using P = std::pair<std::size_t, std::size_t>;
  const std::vector<Case> cases{
      {"apart by a pitch move", {{0, {0, 0}}, {0, {0, 0}}, {1, {2.5, 0}}}, P{0, 1}},
      {"as far apart another way", {{0, {0, 0}}, {1, {0, 2.5}}}, std::nullopt},
      {"the larger cluster is kept", {{0, {0, 0}}, {1, {2.5, 0}}, {1, {2.5, 0}}}, P{1, 0}},
      {"the nearest pair of three", {{0, {0, 0}}, {1, {2.7, 0}}, {2, {2.7, 0.5}}, {2, {2.7, 0.5}}}, P{2, 1}},
      {"a mean over the cluster's local speakers", {{0, {0, 0}}, {1, {5, 0}}, {1, {-5, 0}}}, P{1, 0}},
      {"pieces and unclustered ones do not move a mean",
       {{0, {0, 0}}, {1, {2.5, 0}}, {1, {0, 9}, true, false}, {1, {0, 9}, false, false}}, P{0, 1}},
      {"a projection that is no number is left out",
       {{0, {0, 0}}, {1, {2.5, 0}}, {1, {std::numeric_limits<double>::quiet_NaN(), 0}}}, P{0, 1}},
      {"one cluster", {{0, {0, 0}}, {0, {2.5, 0}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TimedEmbedding> timed;
    std::vector<std::vector<double>> projections;
    std::vector<std::int64_t> assignments;
    std::int64_t clusters = 0;
    for (std::size_t w = 0; w < c.members.size(); ++w) {
      TimedEmbedding t;
      t.chunkIndex = static_cast<std::int64_t>(w);
      t.piece = c.members[w].piece;
      t.clustered = c.members[w].clustered;
      timed.push_back(t);
      auto projection = c.members[w].projection;
      projection.push_back(40.0);  // past the metric: not read
      projections.push_back(projection);
      assignments.push_back(c.members[w].cluster);
      clusters = std::max(clusters, c.members[w].cluster + 1);
    }
    // 2.5 apart along the first value is 0.69 under the metric, along the second 6.25.
    EXPECT_EQ(OfflineDiarizerManager::pitchMovedPair(timed, projections, assignments, clusters, metric, 1.0), c.expected);
  }
  // No metric, or one that does not fit a square, joins nothing.
  const std::vector<TimedEmbedding> two(2);
  const std::vector<std::vector<double>> near{{0, 0}, {0.1, 0}};
  EXPECT_EQ(OfflineDiarizerManager::pitchMovedPair(two, near, {0, 1}, 2, {1, 0, 0, 1}, 1.0), (P{0, 1}));
  EXPECT_EQ(OfflineDiarizerManager::pitchMovedPair(two, near, {0, 1}, 2, {}, 1.0), std::nullopt);
  EXPECT_EQ(OfflineDiarizerManager::pitchMovedPair(two, near, {0, 1}, 2, {1, 0, 0}, 1.0), std::nullopt);
}

// A voice of harmonics at `hz` that falls off by an octave, as a voice's
// spectrum does, for `seconds` at 16 kHz.
std::vector<float> harmonicVoice(double hz, double seconds) {
  std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < out.size(); ++i) {
    double v = 0;
    for (int h = 1; h * hz < 4000; ++h) v += std::sin(2 * M_PI * h * hz * double(i) / 16000.0 + h) / h;
    out[i] = static_cast<float>(0.1 * v);
  }
  return out;
}

TEST(VoiceShift, FindsAVoicesPitchAndNoneInNoise) {
  const std::vector<std::int64_t> starts{0, 4000, 8000, 12000};
  for (const double hz : {85.0, 120.0, 210.0, 330.0}) {
    SCOPED_TRACE(hz);
    const auto median = VoiceShift::medianPitch(harmonicVoice(hz, 1.0), starts, 16000, 4);
    ASSERT_TRUE(median);
    EXPECT_NEAR(VoiceShift::cents(std::log2(hz), *median), 0.0, 5.0);
  }
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> hiss(16000);
  for (auto& x : hiss) x = noise(random);
  EXPECT_FALSE(VoiceShift::framePitch(hiss.data(), 16000));
  const std::vector<float> silence(2048, 0.0f);
  EXPECT_FALSE(VoiceShift::framePitch(silence.data(), 16000));
  // Too few voiced frames, or frames past the end, give no pitch.
  EXPECT_FALSE(VoiceShift::medianPitch(harmonicVoice(200, 1.0), starts, 16000, 5));
  EXPECT_FALSE(VoiceShift::medianPitch(harmonicVoice(200, 0.05), starts, 16000, 1));
}

TEST(VoiceShift, ResamplingMovesThePitchByTheRatio) {
  const auto voice = harmonicVoice(180, 1.5);
  const std::vector<std::int64_t> starts{0, 3000, 6000, 9000, 12000};
  for (const double shift : {-300.0, -200.0, 100.0, 250.0}) {
    SCOPED_TRACE(shift);
    const auto moved = VoiceShift::resampled(voice, std::exp2(shift / 1200));
    EXPECT_NEAR(double(moved.size()), double(voice.size()) / std::exp2(shift / 1200), 1.0);
    const auto pitch = VoiceShift::medianPitch(moved, starts, 16000, 5);
    ASSERT_TRUE(pitch);
    EXPECT_NEAR(VoiceShift::cents(std::log2(180.0), *pitch), shift, 6.0);
    // The level stays: nothing of the band is lost but what a raise folds.
    double in = 0, out = 0;
    for (std::size_t i = 4000; i < 12000; ++i) in += double(voice[i]) * voice[i], out += double(moved[i]) * moved[i];
    EXPECT_NEAR(10 * std::log10(out / in), 0.0, 1.0);
  }
  EXPECT_TRUE(VoiceShift::resampled(voice, 0).empty());
  EXPECT_TRUE(VoiceShift::resampled({}, 1.1).empty());
}

TEST(VoiceShift, TheSpectrumsMoveIsFoundAndMustAgreeWithThePitchs) {
  // A voice's long-term spectrum, and the same voice resampled: its
  // spectrum lies moved along the log-frequency axis by the ratio.
  std::vector<float> voice = harmonicVoice(190, 2.0);
  // Formants: two resonances shaped by a short filter over the harmonics.
  for (std::size_t i = 2; i < voice.size(); ++i) voice[i] += 1.3f * voice[i - 1] - 0.8f * voice[i - 2];
  std::vector<std::int64_t> starts;
  for (std::int64_t s = 0; s + VoiceShift::pitchFrameSamples <= 24000; s += 800) starts.push_back(s);
  const auto spectrum = VoiceShift::longTermSpectrum(voice, starts, 16000);
  ASSERT_FALSE(spectrum.empty());
  const auto pitch = VoiceShift::medianPitch(voice, starts, 16000, 5);
  ASSERT_TRUE(pitch);
  for (const double shift : {-250.0, -100.0, 0.0, 200.0}) {
    SCOPED_TRACE(shift);
    const auto moved = VoiceShift::resampled(voice, std::exp2(shift / 1200));
    const auto movedSpectrum = VoiceShift::longTermSpectrum(moved, starts, 16000);
    const auto found = VoiceShift::spectrumShift(spectrum, movedSpectrum, 400);
    ASSERT_TRUE(found);
    EXPECT_NEAR(*found, shift, 10.0);
    const auto both = VoiceShift::measuredShift(pitch, VoiceShift::medianPitch(moved, starts, 16000, 5), spectrum,
                                                movedSpectrum, 75);
    ASSERT_TRUE(both);
    EXPECT_NEAR(*both, shift, 10.0);
  }
  // The pitch alone moved (the spectrum kept), or no pitch: no move measured.
  EXPECT_FALSE(VoiceShift::measuredShift(*pitch, *pitch + 200.0 / 1200, spectrum, spectrum, 75));
  EXPECT_FALSE(VoiceShift::measuredShift(std::nullopt, *pitch, spectrum, spectrum, 75));
  // Spectra too short for the range searched give none.
  EXPECT_FALSE(VoiceShift::spectrumShift({1, 2, 3}, {1, 2, 3}, 400));
  EXPECT_TRUE(VoiceShift::longTermSpectrum(voice, {}, 16000).empty());
}

TEST(Reconstruction, ClustersOfOneVoiceMovedWholeAreFound) {
  using P = std::pair<std::size_t, std::size_t>;
  using Shifts = std::vector<std::vector<std::optional<double>>>;
  // Moves between parts from their pitches in cents (none: unmeasured).
  const auto movesOf = [](const std::vector<std::optional<double>>& at) {
    Shifts s(at.size(), std::vector<std::optional<double>>(at.size()));
    for (std::size_t p = 0; p < at.size(); ++p)
      for (std::size_t q = p + 1; q < at.size(); ++q)
        if (at[p] && at[q]) s[p][q] = *at[q] - *at[p];
    return s;
  };
  const std::optional<double> none;
  struct Case {
    const char* name;
    std::vector<std::optional<double>> at;
    std::vector<std::size_t> clusterOf;
    std::set<P> matching;
    std::optional<P> expected;
  };
  const std::vector<Case> cases{
      {"a move of a semitone", {0.0, 100.0}, {0, 1}, {{0, 1}}, P{0, 1}},
      {"two semitones, just within", {0.0, 215.0}, {0, 1}, {{0, 1}}, P{0, 1}},
      {"at the limit: another voice", {0.0, 225.0}, {0, 1}, {{0, 1}}, std::nullopt},
      {"past it", {0.0, 250.0}, {0, 1}, {{0, 1}}, std::nullopt},
      {"down as up", {0.0, -200.0}, {0, 1}, {{0, 1}}, P{0, 1}},
      {"near but another voice", {0.0, 30.0}, {0, 1}, {}, std::nullopt},
      {"the nearest of those that match", {0.0, 150.0, 60.0}, {0, 1, 2}, {{0, 1}, {1, 2}}, P{1, 2}},
      {"a nearer voice that does not match is passed over", {0.0, 20.0, 120.0}, {0, 1, 2}, {{0, 2}}, P{0, 2}},
      {"parts already in one cluster", {0.0, 100.0, 400.0}, {0, 0, 1}, {{0, 1}}, std::nullopt},
      {"a chain joins link by link", {0.0, 200.0, 400.0}, {0, 0, 1}, {{0, 1}, {1, 2}}, P{1, 2}},
      {"an unmeasured part", {0.0, none, 100.0}, {0, 1, 2}, {{0, 1}, {0, 2}, {1, 2}}, P{0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Shifts shifts = movesOf(c.at);
    std::vector<P> asked;
    const auto matches = [&](std::size_t p, std::size_t q) {
      asked.emplace_back(p, q);
      return c.matching.count({p, q}) > 0;
    };
    EXPECT_EQ(OfflineDiarizerManager::shiftedPair(shifts, c.clusterOf, 225, matches), c.expected);
    // Only measured pairs within the limit are ever judged.
    for (const auto& [p, q] : asked) {
      ASSERT_TRUE(shifts[p][q]);
      EXPECT_LT(std::abs(*shifts[p][q]), 225);
    }
  }
  const auto always = [](std::size_t, std::size_t) { return true; };
  EXPECT_EQ(OfflineDiarizerManager::shiftedPair(movesOf({0.0, 100.0}), {0, 1}, 0, always), std::nullopt);
  // A matrix shorter than the parts is read only where it holds values.
  EXPECT_EQ(OfflineDiarizerManager::shiftedPair({{none, 50.0}}, {0, 1}, 225, always), std::nullopt);
  EXPECT_EQ(OfflineDiarizerManager::shiftedPair({{none, 50.0}, {}}, {0, 1}, 225, always), (P{0, 1}));
}

TEST(Reconstruction, MergeFilterAndExclusive) {
  OfflineDiarizerConfig config;
  const OfflineReconstruction defaults{config};
  const auto merged = defaults.mergeSegments({{"S2", {}, 3.0f, 5.0f, 1.0f}, {"S2", {}, 5.08f, 7.0f, 0.5f}});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].endTimeSeconds(), 7.0f);
  EXPECT_EQ(defaults.mergeSegments({{"S2", {}, 3.0f, 5.0f, 1}, {"S2", {}, 5.2f, 7.0f, 1}}).size(), 2u);
  EXPECT_EQ(defaults.mergeSegments({{"S1", {}, 2, 2, 0.2f}, {"S1", {}, 2, 2, 0.6f}})[0].qualityScore(), 0.4f);
  const auto filtered = defaults.filterSegments({{"S1", {}, 0, 0.9f, 1}, {"S1", {}, 2, 3, 1}});
  ASSERT_EQ(filtered.size(), 1u);
  EXPECT_EQ(filtered[0].startTimeSeconds(), 2.0f);
  config.postProcessing.exclusiveSegments = true;
  const OfflineReconstruction exclusive{config};
  const auto cut = exclusive.filterSegments({{"S1", {}, 0, 4, 0.9f}, {"S2", {}, 3, 6, 0.9f}});
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[1].startTimeSeconds(), 4.0f);
  EXPECT_NEAR(cut[1].qualityScore(), 0.9f * 2 / 3, 1e-6);
  EXPECT_EQ(exclusive.filterSegments({{"S1", {}, 0, 4, 1}, {"S2", {}, 3, 4.5f, 1}}).size(), 1u);
}

// A segment under the least length survives only as a short turn of its
// own: long enough, and with no other voice's segment within the clearance
// on either side (its own speaker's do not count).
TEST(Reconstruction, AShortTurnApartFromTheOtherVoicesIsKept) {
  using Segments = std::vector<TimedSpeakerSegment>;
  struct Case {
    const char* what;
    Segments segments;
    std::vector<std::pair<std::string, float>> kept;  // speaker and start
  };
  const Case cases[] = {
      {"between pauses", {{"S1", {}, 0, 4, 1}, {"S2", {}, 5, 5.6f, 1}, {"S1", {}, 6.5f, 9, 1}},
       {{"S1", 0}, {"S2", 5}, {"S1", 6.5f}}},
      {"against the voice before", {{"S1", {}, 0, 4, 1}, {"S2", {}, 4.2f, 4.8f, 1}, {"S1", {}, 6.5f, 9, 1}},
       {{"S1", 0}, {"S1", 6.5f}}},
      {"against the voice after", {{"S1", {}, 0, 4, 1}, {"S2", {}, 5, 5.6f, 1}, {"S1", {}, 5.9f, 9, 1}},
       {{"S1", 0}, {"S1", 5.9f}}},
      {"inside a longer segment of another", {{"S1", {}, 0, 10, 1}, {"S2", {}, 5, 5.6f, 1}}, {{"S1", 0}}},
      {"too short even so", {{"S1", {}, 0, 4, 1}, {"S2", {}, 5, 5.2f, 1}, {"S1", {}, 6.5f, 9, 1}},
       {{"S1", 0}, {"S1", 6.5f}}},
      {"beside its own speaker only", {{"S1", {}, 0, 3, 1}, {"S2", {}, 4, 4.6f, 1}, {"S2", {}, 4.8f, 8, 1}},
       {{"S1", 0}, {"S2", 4}, {"S2", 4.8f}}},
      {"two short ones near each other", {{"S1", {}, 2, 2.6f, 1}, {"S2", {}, 2.8f, 3.4f, 1}}, {}},
      {"alone in the recording", {{"S1", {}, 2, 2.6f, 1}}, {{"S1", 2}}},
  };
  OfflineDiarizerConfig config;
  config.postProcessing.shortTurnSeconds = 0.3;
  const OfflineReconstruction keeping{config};
  const OfflineReconstruction defaults{OfflineDiarizerConfig{}};
  for (const Case& c : cases) {
    const auto kept = keeping.filterSegments(c.segments);
    std::vector<std::pair<std::string, float>> got;
    for (const auto& s : kept) got.emplace_back(s.speakerId(), s.startTimeSeconds());
    EXPECT_EQ(got, c.kept) << c.what;
    // By default every segment under a second goes.
    for (const auto& s : defaults.filterSegments(c.segments)) EXPECT_GE(s.durationSeconds(), 1.0f) << c.what;
  }
}

TEST(Reconstruction, ZeroVoteStretchesAreEmbeddedAgainWhenLongEnough) {
  OfflineDiarizerConfig config;
  config.embedding.minSegmentDurationSeconds = 0;
  config.zeroVoteReembed.enabled = true;
  const OfflineReconstruction reconstruction{config};
  const Matrix centroids{{1, 0}, {0, 1}};
  std::vector<std::pair<double, double>> asked;
  const auto embedder = [&](double a, double b) -> std::optional<std::vector<float>> {
    asked.emplace_back(a, b);
    return std::vector<float>{0.1f, 0.9f};
  };
  // Five frames of 0.1 s with one speaker and no cluster: 0.5 s ≥ 0.4 s.
  const auto s = grid({std::vector<std::vector<float>>(5, {1, 0, 0})}, {0.0}, 0.1);
  const auto segments = reconstruction.buildSegments(s, {{-2, -2, -2}}, centroids, embedder);
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].speakerId(), "S2");
  // 0.3 s is too short.
  asked.clear();
  reconstruction.buildSegments(grid({std::vector<std::vector<float>>(3, {1, 0, 0})}, {0.0}, 0.1), {{-2, -2, -2}},
                               centroids, embedder);
  EXPECT_TRUE(asked.empty());
}

// The shipped pack's features of a window: a voice-like tone from 3 s to
// 6 s, alone or under a room's noise, the window whole or ended by padding.
struct RoomCase {
  const char* name;
  double snrDb;     // noise below the tone's power; none when infinite
  bool hum;         // 50 Hz mains hum and its odd harmonics
  double padFrom;   // seconds of audio before the window's zero padding
};

std::vector<float> roomWindow(const RoomCase& c, bool withNoise) {
  std::vector<float> w(160000, 0.0f);
  // Harmonics with a breath of white noise 20 dB under them, so that every
  // band holds some of the voice, as in speech.
  std::mt19937 breath(3);
  std::normal_distribution<double> air(0, 0.1 * std::sqrt(0.5 * 1.9) * 0.1);
  for (std::size_t i = 3 * 16000; i < 6 * 16000; ++i) {
    const double x = 2 * M_PI * 140 * static_cast<double>(i) / 16000.0;
    w[i] = static_cast<float>(0.1 * (std::sin(x) + 0.6 * std::sin(2 * x) + 0.5 * std::sin(3 * x) + 0.4 * std::sin(5 * x) +
                                     0.3 * std::sin(9 * x) + 0.2 * std::sin(17 * x)) +
                              air(breath));
  }
  double tone = 0;
  for (std::size_t i = 3 * 16000; i < 6 * 16000; ++i) tone += static_cast<double>(w[i]) * w[i];
  tone /= 3 * 16000;
  if (withNoise && std::isfinite(c.snrDb)) {
    std::mt19937 engine(7);
    std::normal_distribution<double> white(0, 1);
    std::vector<double> noise(w.size());
    double b0 = 0, b1 = 0, b2 = 0, power = 0;
    for (std::size_t i = 0; i < w.size(); ++i) {
      const double v = white(engine);
      b0 = 0.99765 * b0 + v * 0.0990460;
      b1 = 0.96300 * b1 + v * 0.2965164;
      b2 = 0.57000 * b2 + v * 1.0526913;
      noise[i] = b0 + b1 + b2 + v * 0.1848;
      if (c.hum) {
        const double t = static_cast<double>(i) / 16000.0;
        noise[i] += 2 * (std::sin(2 * M_PI * 50 * t) + 0.5 * std::sin(2 * M_PI * 150 * t) + 0.25 * std::sin(2 * M_PI * 250 * t));
      }
      power += noise[i] * noise[i];
    }
    const double gain = std::sqrt(tone / std::pow(10.0, c.snrDb / 10) / (power / static_cast<double>(w.size())));
    for (std::size_t i = 0; i < w.size(); ++i) w[i] += static_cast<float>(gain * noise[i]);
  }
  for (auto i = static_cast<std::size_t>(c.padFrom * 16000); i < w.size(); ++i) w[i] = 0;
  return w;
}

// Speech flags and the mean cepstra of the tone's frames.
struct RoomFeatures {
  double speechOutside = 0;  // share of frames flagged away from the tone
  double speechInside = 0;   // share of the tone's frames flagged
  std::vector<double> toneMean;
};

RoomFeatures roomFeatures(platform::onnxrt::Session& fbank, const std::vector<float>& window, double audioSeconds) {
  namespace voice = models::voice;
  const auto outputs = fbank.run({platform::onnxrt::Tensor::of<float>({1, 1, 160000}, std::span<const float>(window))});
  const float* rows = outputs[0].data<float>();
  RoomFeatures f;
  f.toneMean.assign(voice::kCeps, 0.0);
  std::size_t outside = 0, inside = 0;
  for (std::int64_t t = 0; t < voice::kCepFrames; ++t) {
    const double centre = (static_cast<double>(t) * voice::kHop + voice::kFrameLength / 2.0) / 16000.0;
    const bool speech = rows[voice::kCeps * voice::kCepFrames + t] > 0.5f;
    if (centre > 3.2 && centre < 5.8) {
      ++inside;
      f.speechInside += speech ? 1 : 0;
      for (std::int64_t j = 0; j < voice::kCeps; ++j) f.toneMean[static_cast<std::size_t>(j)] += rows[j * voice::kCepFrames + t];
    } else if ((centre < 2.8 || centre > 6.2) && centre < audioSeconds - 0.1) {
      ++outside;
      f.speechOutside += speech ? 1 : 0;
    }
  }
  for (auto& v : f.toneMean) v /= static_cast<double>(std::max<std::size_t>(inside, 1));
  f.speechInside /= static_cast<double>(std::max<std::size_t>(inside, 1));
  f.speechOutside /= static_cast<double>(std::max<std::size_t>(outside, 1));
  return f;
}

// Under a room's noise only the voice is speech, in a whole window and in a
// recording's last, padded one, and the voice's cepstra stay near its clean
// ones instead of being drawn toward the noise's spectrum.
TEST(VoiceFeatures, ARoomsNoiseIsNeitherSpeechNorPartOfTheVoice) {
  const models::voice::VoiceSettings settings;
  platform::onnxrt::Session fbank{platform::onnxrt::Plan(platform::onnxrt::Graph::read(models::voice::fbankGraph(settings)).intoTyped())};
  const double inf = std::numeric_limits<double>::infinity();
  for (const RoomCase& c : {RoomCase{"quiet room", inf, false, 10}, RoomCase{"pink noise at 10 dB", 10, false, 10},
                            RoomCase{"pink noise and hum at 15 dB", 15, true, 10},
                            RoomCase{"pink noise at 10 dB, padded after 7 s", 10, false, 7}}) {
    SCOPED_TRACE(c.name);
    const auto clean = roomFeatures(fbank, roomWindow(c, false), c.padFrom);
    const auto noisy = roomFeatures(fbank, roomWindow(c, true), c.padFrom);
    EXPECT_LE(noisy.speechOutside, 0.1) << "inside " << noisy.speechInside;
    EXPECT_GE(noisy.speechInside, 0.98);
    double shift = 0, size = 0;
    for (std::size_t j = 0; j < clean.toneMean.size(); ++j) {
      shift += (noisy.toneMean[j] - clean.toneMean[j]) * (noisy.toneMean[j] - clean.toneMean[j]);
      size += clean.toneMean[j] * clean.toneMean[j];
    }
    EXPECT_LE(std::sqrt(shift), 0.15 * std::sqrt(size)) << "shift " << std::sqrt(shift) << " of " << std::sqrt(size);
  }
}

// Shares of a window's 589 frames the segmentation gives a speaker, away
// from and within a voiced tone at 3-6 s over a room's noise.
enum class RoomNoise { white, brown, whiteAndHum, brownAndHum };
std::pair<double, double> segmentedSpeech(const models::voice::VoiceSettings& settings, RoomNoise kind, double snrDb) {
  namespace voice = models::voice;
  voice::VoiceStatistics stats;
  stats.mean.assign(voice::kCeps, 0.0f);
  stats.whitening.assign(voice::kCeps * voice::kCeps, 0.0f);
  for (std::int64_t j = 0; j < voice::kCeps; ++j) stats.whitening[j * voice::kCeps + j] = 1.0f;
  stats.psi.assign(voice::kCeps, 1.0f);
  platform::onnxrt::Session segmentation{
      platform::onnxrt::Plan(platform::onnxrt::Graph::read(voice::segmentationGraph(settings, stats)).intoTyped())};
  std::vector<float> w(160000, 0.0f);
  double tone = 0;
  for (std::size_t i = 3 * 16000; i < 6 * 16000; ++i) {
    const double x = 2 * M_PI * 140 * static_cast<double>(i) / 16000.0;
    w[i] = static_cast<float>(0.1 * (std::sin(x) + 0.6 * std::sin(2 * x) + 0.5 * std::sin(3 * x) + 0.3 * std::sin(9 * x)));
    tone += static_cast<double>(w[i]) * w[i];
  }
  tone /= 3 * 16000;
  std::mt19937 engine(11);
  std::normal_distribution<double> white(0, 1);
  std::vector<double> noise(w.size());
  const bool brown = kind == RoomNoise::brown || kind == RoomNoise::brownAndHum;
  const bool hum = kind == RoomNoise::whiteAndHum || kind == RoomNoise::brownAndHum;
  double level = 0, power = 0;
  for (auto& v : noise) {
    // Brown: white noise summed with a slow leak, its power far below 120 Hz.
    level = brown ? 0.99 * level + white(engine) : white(engine);
    v = level;
    power += v * v;
  }
  if (hum) {
    // 50 Hz mains and its odd harmonics, twice the broadband noise's power.
    const double scale = std::sqrt(2 * power / static_cast<double>(w.size()) / (0.5 * (1 + 0.25 + 0.0625)));
    power *= 3;
    for (std::size_t i = 0; i < w.size(); ++i) {
      const double t = static_cast<double>(i) / 16000.0;
      noise[i] += scale * (std::sin(2 * M_PI * 50 * t) + 0.5 * std::sin(2 * M_PI * 150 * t) + 0.25 * std::sin(2 * M_PI * 250 * t));
    }
  }
  const double gain = std::sqrt(tone / std::pow(10.0, snrDb / 10) / (power / static_cast<double>(w.size())));
  for (std::size_t i = 0; i < w.size(); ++i) w[i] += static_cast<float>(gain * noise[i]);
  const auto outputs = segmentation.run({platform::onnxrt::Tensor::of<float>({1, 1, 160000}, std::span<const float>(w))});
  const float* scores = outputs[0].data<float>();
  std::size_t outside = 0, inside = 0, spokenOutside = 0, spokenInside = 0;
  for (std::int64_t t = 0; t < voice::kFrames; ++t) {
    const double centre = (static_cast<double>(t) + 0.5) * 10.0 / voice::kFrames;
    const float* row = scores + t * 8;
    const bool speech = std::max_element(row, row + 8) != row;
    if (centre > 3.2 && centre < 5.8) ++inside, spokenInside += speech;
    else if (centre < 2.6 || centre > 6.4) ++outside, spokenOutside += speech;
  }
  return {static_cast<double>(spokenOutside) / outside, static_cast<double>(spokenInside) / inside};
}

// Soft speech little over a flat noise is still speech to the runs (the
// embedding's 6 dB would lose most of it), while over brown noise, which
// rises and falls far from its least level, the runs keep the full margin.
TEST(VoiceFeatures, RunsFindSoftSpeechOverFlatNoiseAndKeepTheFullMarginOverBrownNoise) {
  const models::voice::VoiceSettings settings;
  models::voice::VoiceSettings full = settings;
  full.runMargin = 0;
  const auto [outside, inside] = segmentedSpeech(settings, RoomNoise::white, 3.5);
  EXPECT_LE(outside, 0.05);
  EXPECT_GE(inside, 0.9);
  EXPECT_LT(segmentedSpeech(full, RoomNoise::white, 3.5).second, 0.5);
  // More of the pauses' frames rise past the smaller margin than past the
  // full one: the ramp must keep them out as the full margin does.
  EXPECT_EQ(segmentedSpeech(settings, RoomNoise::brown, 10), segmentedSpeech(full, RoomNoise::brown, 10));
}

// A voiced sound: harmonics of f0 at these amplitudes.
struct Timbre {
  double f0;
  std::vector<double> harmonics;  // amplitude of harmonic 1, 2, …
};

// Stretches of voiced sounds one after another from `from` seconds, no
// pause between them, with a breath of white noise under them so that every
// band holds some of the voice.
std::vector<float> timbreWindow(const std::vector<std::pair<Timbre, double>>& stretches, double from) {
  std::vector<float> w(160000, 0.0f);
  std::mt19937 breath(5);
  std::normal_distribution<double> air(0, 0.01);
  auto i = static_cast<std::size_t>(from * 16000);
  for (const auto& [timbre, seconds] : stretches)
    for (const std::size_t end = std::min(w.size(), i + static_cast<std::size_t>(seconds * 16000)); i < end; ++i) {
      const double x = 2 * M_PI * timbre.f0 * static_cast<double>(i) / 16000.0;
      double v = 0;
      for (std::size_t h = 0; h < timbre.harmonics.size(); ++h) v += timbre.harmonics[h] * std::sin(static_cast<double>(h + 1) * x);
      w[i] = static_cast<float>(0.1 * v + air(breath));
    }
  return w;
}

// The mean cepstra c1 … c19 of a window's speech frames between two times.
std::vector<double> meanCepstra(platform::onnxrt::Session& fbank, const std::vector<float>& window, double from, double to) {
  namespace voice = models::voice;
  const auto outputs = fbank.run({platform::onnxrt::Tensor::of<float>({1, 1, 160000}, std::span<const float>(window))});
  const float* rows = outputs[0].data<float>();
  std::vector<double> mean(voice::kCeps, 0.0);
  double n = 0;
  for (std::int64_t f = 0; f < voice::kCepFrames; ++f) {
    const double centre = (static_cast<double>(f) * voice::kHop + voice::kFrameLength / 2.0) / 16000.0;
    if (centre < from || centre > to || rows[voice::kCeps * voice::kCepFrames + f] < 0.5f) continue;
    for (std::int64_t j = 0; j < voice::kCeps; ++j) mean[static_cast<std::size_t>(j)] += rows[j * voice::kCepFrames + f];
    ++n;
  }
  for (auto& v : mean) v /= std::max(n, 1.0);
  return mean;
}

double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0;
  for (std::size_t j = 0; j < a.size(); ++j) d += (a[j] - b[j]) * (a[j] - b[j]);
  return d;
}

// Local speakers the segmentation finds in a window (slots on 10 frames or more).
int localSpeakers(const models::voice::VoiceSettings& settings, double whiteningScale, const std::vector<float>& window) {
  namespace voice = models::voice;
  voice::VoiceStatistics stats;
  stats.mean.assign(voice::kCeps, 0.0f);
  stats.whitening.assign(voice::kCeps * voice::kCeps, 0.0f);
  for (std::int64_t j = 0; j < voice::kCeps; ++j) stats.whitening[j * voice::kCeps + j] = static_cast<float>(whiteningScale);
  stats.psi.assign(voice::kCeps, 1.0f);
  platform::onnxrt::Session segmentation{
      platform::onnxrt::Plan(platform::onnxrt::Graph::read(voice::segmentationGraph(settings, stats)).intoTyped())};
  const auto outputs = segmentation.run({platform::onnxrt::Tensor::of<float>({1, 1, 160000}, std::span<const float>(window))});
  const float* scores = outputs[0].data<float>();
  const int slotsOf[8] = {0, 1, 2, 4, 3, 5, 6, 7};  // bit mask of each class's local speakers
  int frames[3] = {0, 0, 0};
  for (std::int64_t t = 0; t < voice::kFrames; ++t) {
    const float* row = scores + t * 8;
    const auto cls = std::max_element(row, row + 8) - row;
    for (int k = 0; k < 3; ++k) frames[k] += (slotsOf[cls] >> k) & 1;
  }
  return static_cast<int>(std::count_if(std::begin(frames), std::end(frames), [](int n) { return n >= 10; }));
}

// A word whose sound differs inside one voice's turn (0.75 s of another
// timbre between two stretches of the first, no pause) does not break the
// turn into a local speaker of its own, while a change to another voice
// without a pause still does.
TEST(VoiceFeatures, AWordsOwnSoundDoesNotBreakATurnWhileAChangeOfVoiceDoes) {
  const models::voice::VoiceSettings settings;
  models::voice::VoiceSettings shortSides = settings;
  shortSides.changeFrames = 70;
  platform::onnxrt::Session fbank{platform::onnxrt::Plan(platform::onnxrt::Graph::read(models::voice::fbankGraph(settings)).intoTyped())};
  const Timbre speaker{140, {1.0, 0.6, 0.5, 0.4, 0.2, 0.1, 0.05, 0.3, 0.2}};
  const Timbre word{140, {1.0, 0.3, 0.8, 0.2, 0.4, 0.1, 0.05, 0.1, 0.3}};
  const Timbre other{230, {0.3, 1.0, 0.2, 0.6, 0.05, 0.4, 0.02, 0.02, 0.2}};
  // Whitened so that the word's mean lies 400 (squared) from the voice's:
  // above the change distance between sides of 0.7 s, below (225) once
  // each side holds a second of the turn.
  const auto turn = timbreWindow({{speaker, 3.0}, {word, 0.75}, {speaker, 3.0}}, 1.0);
  const double scale = std::sqrt(400.0 / squaredDistance(meanCepstra(fbank, turn, 2.0, 3.9), meanCepstra(fbank, turn, 4.05, 4.7)));
  const auto change = timbreWindow({{speaker, 4.0}, {other, 4.0}}, 1.0);
  const double otherDistance = scale * scale * squaredDistance(meanCepstra(fbank, change, 2.0, 4.9), meanCepstra(fbank, change, 5.1, 8.9));
  ASSERT_GE(otherDistance, 3 * settings.changeDistance);
  EXPECT_EQ(localSpeakers(settings, scale, turn), 1);
  EXPECT_EQ(localSpeakers(shortSides, scale, turn), 2) << "the fixture no longer shows the broken turn";
  EXPECT_EQ(localSpeakers(settings, scale, change), 2) << "squared distance " << otherDistance;
  EXPECT_EQ(localSpeakers(shortSides, scale, change), 2);
}

// Mains hum puts most of a floor's power below 120 Hz, yet its lines never
// swing from the floor: over hum and flat noise the runs still take the
// smaller margin (counting the hum's low power, they took the full one and
// lost the soft speech), while hum over brown noise keeps the full margin.
TEST(VoiceFeatures, MainsHumDoesNotCountAsNoiseThatSwingsFromItsFloor) {
  const models::voice::VoiceSettings settings;
  models::voice::VoiceSettings full = settings, wholeBand = settings;
  full.runMargin = 0;
  wholeBand.lineFreeRatio = 0;
  // The hum holds the floor steady: a tone only 2 dB over it.
  const auto [outside, inside] = segmentedSpeech(settings, RoomNoise::whiteAndHum, 2);
  EXPECT_LE(outside, 0.05);
  EXPECT_GE(inside, 0.9);
  EXPECT_LT(segmentedSpeech(wholeBand, RoomNoise::whiteAndHum, 2).second, 0.5);
  EXPECT_EQ(segmentedSpeech(settings, RoomNoise::brownAndHum, 10), segmentedSpeech(full, RoomNoise::brownAndHum, 10));
}

// espeak-ng speaks a variant it does not have (its file names are matched
// exactly) in the plain base voice, so such a voice is refused, never
// learned as a speaker of its own, unless it is one of the known stand-ins
// the shipped statistics were made with.
TEST(VoiceStatistics, AVariantEspeakDoesNotHaveIsRefused) {
  const std::string listing =
      "Pty Language       Age/Gender VoiceName          File                 Other Languages\n"
      " 5  variant         --/M      Adam               !v/adam              \n"
      " 5  variant         --/F      Alicia             !v/Alicia            \n";
  EXPECT_EQ(models::voice::variantFiles(listing), (std::vector<std::string>{"adam", "Alicia"}));
  struct Case {
    const char* voice;
    bool missing;
  };
  for (const Case& c : {Case{"en-us+adam", false}, Case{"en-gb-x-rp+Alicia", false}, Case{"en-us", false},
                        Case{"en-us+Adam", true}, Case{"en-us+alicia", true}, Case{"en-us+ada", true}, Case{"en-us+", true}}) {
    SCOPED_TRACE(c.voice);
    const auto missing = models::voice::missingVariants({{c.voice, 50, 160}}, models::voice::variantFiles(listing));
    EXPECT_EQ(missing, c.missing ? std::vector<std::string>{c.voice} : std::vector<std::string>{});
  }
  // The installed espeak-ng: a mistaken name stops the generator unless it is
  // one of the known stand-ins, and of the statistics' own voices only the
  // stand-ins are missing (each of them really is).
  try {
    models::voice::requireVariants({{"en-us+Adam", 50, 160}, {"en-us+adam", 50, 160}});
    ADD_FAILURE() << "a missing variant was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "espeak-ng has no such voice variant: en-us+Adam");
  }
  EXPECT_EQ(models::voice::requireVariants({{"en-us+Adam", 50, 160}, {"en-us+adam", 50, 160}}, {"Adam"}),
            std::vector<std::string>{"en-us+Adam"});
  std::vector<std::string> standIns;
  for (const auto& v : models::voice::trainingVoices()) {
    const auto variant = v.voice.substr(v.voice.find('+') + 1);
    const auto& known = models::voice::baseVoiceStandIns();
    if (std::find(known.begin(), known.end(), variant) != known.end()) standIns.push_back(v.voice);
  }
  EXPECT_EQ(standIns.size(), 2 * models::voice::baseVoiceStandIns().size());
  EXPECT_EQ(models::voice::requireVariants(models::voice::trainingVoices(), models::voice::baseVoiceStandIns()), standIns);
  // The voices read at several pitches add women espeak-ng has under
  // exactly these names.
  const auto pitchVoices = models::voice::pitchVoices();
  EXPECT_GT(pitchVoices.size(), models::voice::trainingVoices().size());
  EXPECT_EQ(models::voice::requireVariants(pitchVoices, models::voice::baseVoiceStandIns()), standIns);
}

class Stages : public testing::LogCapture {};

TEST_F(Stages, SegmentationWindowsBatchesAndHandler) {
  const auto models = testing::loadModelSet(testing::diarizerModels());
  OfflineSegmentationProcessor processor;
  ArrayAudioSampleSource one(std::vector<float>{0.5f});
  const auto single = processor.process(one, models.segmentationModel, {});
  EXPECT_EQ(single.numChunks, 1);
  EXPECT_EQ(single.numFrames, 589);
  EXPECT_DOUBLE_EQ(single.frameDuration, 10.0 / 589);
  ArrayAudioSampleSource exact(std::vector<float>(160000, 0.0f));
  std::vector<std::int64_t> handed;
  const auto output = processor.process(exact, models.segmentationModel, {}, [&](const SegmentationChunk& chunk) {
    handed.push_back(chunk.chunkIndex);
    return true;
  });
  EXPECT_EQ(output.chunkOffsets, (std::vector<double>{0, 2, 4, 6, 8}));
  EXPECT_EQ(handed, (std::vector<std::int64_t>{0}));
  // All-equal scores (silence) decode as no speech.
  for (const auto& frame : output.speakerWeights[0]) ASSERT_EQ(frame, (std::vector<float>{0, 0, 0}));
  OfflineDiarizerConfig small;
  small.segmentation.batchSize = 2;
  std::vector<std::int64_t> indices;
  processor.process(exact, models.segmentationModel, small, [&](const SegmentationChunk& chunk) {
    indices.push_back(chunk.chunkIndex);
    return false;
  });
  EXPECT_EQ(indices, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  ArrayAudioSampleSource empty(std::vector<float>{});
  try {
    processor.process(empty, models.segmentationModel, {});
    ADD_FAILURE();
  } catch (const OfflineDiarizationError& error) {
    EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::noSpeechDetected);
  }
}

// A stop heard while a batch of windows is embedded ends the extraction
// at the next embedding call, not at the end of the batch.
TEST_F(Stages, AStopEndsTheExtractionAtTheNextEmbeddingCall) {
  const auto models = testing::loadModelSet(testing::diarizerModels());
  PLDATransform plda;
  plda.pldaRhoModel = models.pldaRhoModel;
  plda.psi = models.pldaPsi;
  OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, plda, {});
  // Eight chunks of one speaker: one FBank batch, several embedding calls.
  const auto audio = testing::harmonicTurns({{"a", 0, 24, 110}}, 24);
  ArrayAudioSampleSource source(audio);
  SegmentationOutput s;
  s.numChunks = 8;
  s.numFrames = 589;
  s.numSpeakers = 3;
  s.frameDuration = 10.0 / 589;
  for (int c = 0; c < 8; ++c) {
    s.speakerWeights.emplace_back(589, std::vector<float>{1, 0, 0});
    s.chunkOffsets.push_back(c * 2.0);
  }
  std::atomic<int> calls{0};
  extractor.beforeEmbeddingCall = [&] { ++calls; };
  EXPECT_EQ(extractor.extractEmbeddings(source, s).size(), 8u);
  const int whole = calls.exchange(0);
  ASSERT_GE(whole, 2);

  std::stop_source stop;
  extractor.beforeEmbeddingCall = [&] {
    ++calls;
    stop.request_stop();
  };
  EXPECT_THROW(extractor.extractEmbeddings(source, s, stop.get_token()), platform::Cancelled);
  EXPECT_EQ(calls.load(), 1);
}

// The model beside a count of the windows (the first axis of `input`) it
// was given.
platform::ml::Model countingWindows(const platform::ml::Model& model, const std::string& input,
                                    std::shared_ptr<std::atomic<std::int64_t>> windows) {
  return platform::ml::test::functionModel(
      model.modelDescription(), [model, input, windows](const platform::ml::FeatureProvider& in, const auto&) {
        const auto value = in.featureValue(input);
        *windows += value ? value->multiArrayValue().shape()[0] : 0;
        return model.prediction(in);
      });
}

// Segmentation, FBank and the embedding network run on the windows whose
// results are used, and on nothing else.
TEST_F(Stages, EveryWindowRunIsAWindowUsed) {
  const auto models = testing::loadModelSet(testing::diarizerModels());
  auto segmented = std::make_shared<std::atomic<std::int64_t>>(0);
  OfflineSegmentationProcessor processor;
  ArrayAudioSampleSource exact(std::vector<float>(160000, 0.0f));
  const auto output = processor.process(exact, countingWindows(models.segmentationModel, "audio", segmented), {});
  EXPECT_EQ(output.numChunks, 5);
  EXPECT_EQ(segmented->load(), 5);

  PLDATransform plda;
  plda.pldaRhoModel = models.pldaRhoModel;
  plda.psi = models.pldaPsi;
  auto banked = std::make_shared<std::atomic<std::int64_t>>(0);
  auto embedded = std::make_shared<std::atomic<std::int64_t>>(0);
  OfflineEmbeddingExtractor extractor(countingWindows(models.fbankModel, "audio", banked),
                                      countingWindows(models.embeddingModel, "fbank_features", embedded), plda, {});
  const auto audio = testing::harmonicTurns({{"a", 0, 24, 110}}, 24);
  ArrayAudioSampleSource source(audio);
  SegmentationOutput s;
  s.numChunks = 8;
  s.numFrames = 589;
  s.numSpeakers = 3;
  s.frameDuration = 10.0 / 589;
  for (int c = 0; c < 8; ++c) {
    // Chunk 5 has no speaker: nothing of it is embedded.
    s.speakerWeights.emplace_back(589, std::vector<float>{c == 5 ? 0.0f : 1.0f, 0, 0});
    s.chunkOffsets.push_back(c * 2.0);
  }
  EXPECT_EQ(extractor.extractEmbeddings(source, s).size(), 7u);
  EXPECT_EQ(banked->load(), 8);
  EXPECT_EQ(embedded->load(), 7);
}

TEST_F(Stages, ExtractionBatchesAndMasks) {
  const auto models = testing::loadModelSet(testing::diarizerModels());
  PLDATransform plda;
  plda.pldaRhoModel = models.pldaRhoModel;
  plda.psi = models.pldaPsi;
  OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, plda, {});
  // 35 chunks of one 100 % speaker and one at 100 of 589 frames (below
  // 20 %): 35 embeddings, PLDA in 32 + 3, FBank in 32 + 3.
  const auto audio = testing::harmonicTurns({{"a", 0, 80, 110}}, 80);
  ArrayAudioSampleSource source(audio);
  SegmentationOutput s;
  s.numChunks = 35;
  s.numFrames = 589;
  s.numSpeakers = 3;
  s.frameDuration = 10.0 / 589;
  for (int c = 0; c < 35; ++c) {
    std::vector<std::vector<float>> weights(589, {1, 0, 0});
    for (int f = 0; f < 100; ++f) weights[static_cast<std::size_t>(f)][1] = 1;
    s.speakerWeights.push_back(weights);
    s.chunkOffsets.push_back(c * 2.0);
  }
  s.chunkOffsets[3] = std::numeric_limits<double>::quiet_NaN();
  // The timing line goes to the log at debug level, not to standard error.
  const auto savedSinks = platform::log::sinks();
  const auto savedSettings = platform::log::settings();
  auto sink = std::make_shared<platform::log::MemorySink>();
  platform::log::setSinks({sink});
  platform::log::setSettings({platform::log::LogType::debug, false});
  testing::FdCapture err(STDERR_FILENO);
  const auto list = extractor.extractEmbeddings(source, s);
  EXPECT_EQ(err.finish().find("[Profiling]"), std::string::npos);
  platform::log::setSinks(savedSinks);
  platform::log::setSettings(savedSettings);
  std::string printed;
  for (const auto& entry : sink->entries())
    if (entry.type == platform::log::LogType::debug && entry.category == "OfflineEmbedding") printed += entry.message;
  ASSERT_EQ(list.size(), 35u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].chunkIndex, static_cast<std::int64_t>(i));
    EXPECT_EQ(list[i].speakerIndex, 0);
    EXPECT_EQ(list[i].rho128.size(), 128u);
  }
  EXPECT_DOUBLE_EQ(list[3].startTime, 30.0 + 100 * s.frameDuration);  // NaN offset: index × window
  EXPECT_EQ(list[0].startFrame, 100);  // overlapped frames left out
  EXPECT_EQ(list[0].endFrame, 588);
  EXPECT_NE(printed.find("[Profiling] Embedding timings: "), std::string::npos);
  EXPECT_NE(printed.find("batches(fbank=2, plda=2)"), std::string::npos);
}

struct PieceCase {
  double pieceSeconds;
  std::size_t pieces;  // of the long local speaker
};

class Pieces : public Stages, public ::testing::WithParamInterface<PieceCase> {};

// A local speaker with at least two pieces' worth of clean speech is also
// embedded in consecutive pieces of about equal speech: unclustered, each
// frame of the window (its overlapped ones too) in exactly one of them. The
// whole local speaker keeps its own embedding; a short one is not cut.
TEST_P(Pieces, ALongLocalSpeakerIsAlsoEmbeddedInPieces) {
  const auto models = testing::loadModelSet(testing::diarizerModels());
  PLDATransform plda;
  plda.pldaRhoModel = models.pldaRhoModel;
  plda.psi = models.pldaPsi;
  OfflineDiarizerConfig config;
  config.embedding.embedShortSpeakers = true;
  config.embedding.pieceSeconds = GetParam().pieceSeconds;
  OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, plda, config);
  ArrayAudioSampleSource source(testing::harmonicTurns({{"a", 0, 10, 110}}, 10));
  SegmentationOutput s;
  s.numChunks = 1;
  s.numFrames = 589;
  s.numSpeakers = 3;
  s.frameDuration = 10.0 / 589;
  s.chunkOffsets = {0.0};
  // Local speaker 0 on every frame, 1 over its first 100 (overlapped).
  std::vector<std::vector<float>> weights(589, {1, 0, 0});
  for (std::size_t f = 0; f < 100; ++f) weights[f][1] = 1;
  s.speakerWeights.push_back(weights);
  const auto list = extractor.extractEmbeddings(source, s);
  std::vector<const TimedEmbedding*> wholes, pieces;
  for (const auto& e : list) (e.piece ? pieces : wholes).push_back(&e);
  ASSERT_EQ(wholes.size(), 2u);
  EXPECT_EQ(wholes[0]->speakerIndex, 0);
  EXPECT_TRUE(wholes[0]->clustered);
  EXPECT_EQ(wholes[1]->speakerIndex, 1);
  ASSERT_EQ(pieces.size(), GetParam().pieces);
  std::vector<int> owners(589, 0);
  std::vector<double> speech;
  for (const auto* p : pieces) {
    EXPECT_EQ(p->speakerIndex, 0);
    EXPECT_FALSE(p->clustered);
    ASSERT_EQ(p->frameWeights.size(), 589u);
    ASSERT_EQ(p->rho128.size(), 128u);
    double sum = 0;
    for (std::size_t f = 0; f < 589; ++f) {
      owners[f] += p->frameWeights[f] > 0 ? 1 : 0;
      sum += p->frameWeights[f];
    }
    speech.push_back(sum);
  }
  for (std::size_t f = 0; f < 589; ++f) EXPECT_EQ(owners[f], pieces.empty() ? 0 : 1) << "frame " << f;
  for (std::size_t k = 1; k < pieces.size(); ++k) EXPECT_GT(pieces[k]->startFrame, pieces[k - 1]->endFrame);
  // 489 clean frames shared about evenly.
  for (double v : speech) EXPECT_NEAR(v, 489.0 / static_cast<double>(pieces.size()), 2.0);
}

INSTANTIATE_TEST_SUITE_P(Extraction, Pieces,
                         ::testing::Values(PieceCase{0, 0}, PieceCase{1.5, 6}, PieceCase{3.0, 3}, PieceCase{4.0, 2},
                                           PieceCase{6.0, 0}));

TEST_F(Stages, SpansAreValidatedTiledAndAveraged) {
  auto models = testing::loadModelSet(testing::diarizerModels());
  OfflineSpanEmbedder embedder(models, {});
  ArrayAudioSampleSource audio(testing::harmonicTurns({{"a", 0, 30, 320}}, 30));
  EXPECT_TRUE(embedder.embed(audio, {}).empty());
  EXPECT_TRUE(embedder.hasExtractor());
  const auto three = embedder.embed(audio, {{0.0, 25.0}, {1.0, 1.3}, {28.0, 40.0}});
  ASSERT_EQ(three.size(), 3u);
  for (const auto& e : three) {
    ASSERT_EQ(e.size(), 256u);
    EXPECT_NEAR(e[200], 0.113, 0.01);  // the high band's direction
  }
  const std::vector<std::pair<std::pair<double, double>, std::string>> bad = {
      {{3.0, 3.0}, "Processing failed: embedSpan: empty span [3.0s, 3.0s)"},
      {{5.0, 4.0}, "Invalid span: span [5.0s, 4.0s) ends before it starts"},
      {{31.0, 32.0}, "Invalid span: span [31.0s, 32.0s) starts after the audio ends (30.0s)"},
      {{std::numeric_limits<double>::infinity(), 1.0}, "Invalid span: span [infs, 1.0s) is not finite"},
  };
  for (const auto& [span, text] : bad) {
    try {
      embedder.embed(audio, {{0.0, 1.0}, span});
      ADD_FAILURE() << text;
    } catch (const OfflineDiarizationError& error) {
      EXPECT_EQ(error.localizedDescription(), text);
    }
  }
}

TEST_F(Stages, OneEmbeddingAndTheSystemVersionWarning) {
  OfflineDiarizerManager manager;
  EXPECT_THROW(manager.cluster(PreparedDiarization{}), OfflineDiarizationError);
  platform::setOperatingSystemVersionForTesting(platform::OperatingSystemVersion{14, 4, 0});
  manager.initialize(testing::loadModelSet(testing::diarizerModels()));
  platform::setOperatingSystemVersionForTesting(std::nullopt);
  manager.initialize(testing::loadModelSet(testing::diarizerModels()));
  std::size_t warnings = 0;
  for (const auto& m : loggedMessages()) warnings += m.rfind("macOS 14 has a known Apple BNNS bug", 0) == 0 ? 1 : 0;
  EXPECT_EQ(warnings, 1u);

  PreparedDiarization prepared;
  prepared.audioSource = std::make_shared<ArrayAudioSampleSource>(std::vector<float>(16000));
  prepared.segmentation = grid({std::vector<std::vector<float>>(100, {1, 0, 0})}, {0.0}, 0.02);
  auto t = timed(0, 0, std::vector<float>(256, 0.0f));
  t.embedding256[0] = 1;
  t.rho128.assign(128, 1.0);
  prepared.timedEmbeddings = {t};
  const auto result = manager.cluster(prepared);
  ASSERT_EQ(result.segments.size(), 1u);
  EXPECT_EQ(result.segments[0].speakerId(), "S1");
  EXPECT_EQ(result.speakerDatabase->size(), 1u);
  prepared.timedEmbeddings.clear();
  try {
    manager.cluster(prepared);
    ADD_FAILURE();
  } catch (const OfflineDiarizationError& error) {
    EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::noSpeechDetected);
  }
}

}  // namespace
}  // namespace dezerezizi

namespace dezerezizi {
namespace {

TEST(LinearFrameMap, IdentityAndRepetition) {
  std::vector<float> values(589);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.5f;
  EXPECT_EQ(LinearFrameMap(589, 589).resample(values), values);
  EXPECT_EQ(LinearFrameMap(1, 7).resample({2.5f}), std::vector<float>(7, 2.5f));
  EXPECT_TRUE(LinearFrameMap(4, 8).resample({}).empty());
  const auto halves = LinearFrameMap(2, 4).resample({0.0f, 1.0f});
  EXPECT_EQ(halves, (std::vector<float>{0.0f, 0.25f, 0.75f, 1.0f}));
}

TEST(FeatureRecentring, RemovesRowMeansOnlyWhenSomeFramesAreSilentPadding) {
  using platform::ml::MultiArray;
  using platform::ml::MultiArrayDataType;
  const auto features = [] {
    MultiArray f({1, 1, 2, 8}, MultiArrayDataType::float32);
    for (int i = 0; i < 16; ++i) f.setValue(i, i < 8 ? 1.0 + i : 10.0);
    return f;
  };
  const auto audio = [](std::int64_t voiced) {
    MultiArray a({1, 1, 8 * 160 + 240}, MultiArrayDataType::float32);
    for (std::int64_t i = 0; i < voiced; ++i) a.setValue(i, 0.25);
    return a;
  };
  for (std::int64_t voiced : {std::int64_t{0}, std::int64_t{8 * 160 + 240}}) {
    auto f = features();
    recentreFeatures(f, audio(voiced));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(f.value(i), 1.0 + i);
  }
  // The last quarter of the frames is padding: rows are centred on the rest.
  auto f = features();
  recentreFeatures(f, audio(6 * 160));
  double sum = 0;
  for (int i = 0; i < 6; ++i) sum += f.value(i);
  EXPECT_NEAR(sum, 0.0, 1e-5);
  EXPECT_NEAR(f.value(7), 8.0 - 3.5, 1e-6);
  EXPECT_NEAR(f.value(8), 0.0, 1e-6);
}

TEST(EmbeddingExtractor, BatchLimitIsTheClampedBatchSize) {
  const auto models = testing::loadModelSet(testing::diarizerModels());
  for (const auto& [asked, limit] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {100, 32}, {7, 7}}) {
    OfflineDiarizerConfig config;
    config.embedding.batchSize = asked;
    const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel, std::nullopt, config);
    EXPECT_EQ(extractor.modelBatchLimit, limit);
    EXPECT_EQ(extractor.weightFrameCount, 589);
    EXPECT_EQ(extractor.fbankInputShape, (std::vector<std::int64_t>{1, 1, 160000}));
    EXPECT_EQ(extractor.weightInputShape, (std::vector<std::int64_t>{1, 589}));
  }
}

}  // namespace
}  // namespace dezerezizi
