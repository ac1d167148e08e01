/*
 * Runs SpliceRenderer over in-memory tracks and checks the blocks it hands out: crossfade weights,
 * block lengths, room tone, starts in mid-programme and what the reader is told. A test turns kept
 * segments and cut frames into pieces with a shared Splicer, or builds the pieces by hand, then
 * renders them through a fake reader. The blocks are drained until the renderer reports its end
 * and joined into one buffer per channel, so an index into that buffer is an output frame counted
 * from the render's start.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "SoundChainSupport.h"
#include "TirlowEngine/SoundChain/SpliceRenderer.h"
#include "TirlowEngine/SoundChain/Splicer.h"

using namespace tirlow;
using tirlow::testing::Samples;

namespace {

// A track held in memory; it remembers what the renderer told it.
class MemoryReader final : public SpliceTrackReader {
 public:
  explicit MemoryReader(Samples channels) : channels_(std::move(channels)) {}

  std::int64_t channelCount() const override { return std::int64_t(channels_.size()); }
  // Logs the first frame asked for, then returns exactly count frames per channel. Frames before 0
  // or past the end of a channel stay at zero, so a test may use a 10-sample track when only the
  // channel count matters.
  Samples read(std::int64_t frame, std::int64_t count, const std::stop_token&) override {
    reads->push_back(frame);
    Samples out(channels_.size(), std::vector<float>(std::size_t(count), 0.0f));
    for (std::size_t c = 0; c < channels_.size(); ++c) {
      for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t at = frame + i;
        if (at >= 0 && at < std::int64_t(channels_[c].size())) out[c][std::size_t(i)] = channels_[c][std::size_t(at)];
      }
    }
    return out;
  }
  // An empty value means that no later piece reads the track.
  void beginPiece(std::optional<std::int64_t> laterReads) override { begun->push_back(laterReads); }

  // Both logs sit behind shared pointers because the reader itself is moved into the renderer. A
  // test copies the pointers first and can still read the logs afterwards.
  std::shared_ptr<std::vector<std::int64_t>> reads = std::make_shared<std::vector<std::int64_t>>();
  std::shared_ptr<std::vector<std::optional<std::int64_t>>> begun =
      std::make_shared<std::vector<std::optional<std::int64_t>>>();

 private:
  Samples channels_;
};

// A slow sine plus a small sawtooth that repeats every 7 frames. Neighbouring samples differ, so a
// render shifted by a frame fails an exact comparison, which a constant signal would let through.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = std::sin(0.001f * float(i)) * 0.5f + 0.001f * float(i % 7);
  return x;
}

std::shared_ptr<const std::vector<SplicePiece>> share(std::vector<SplicePiece> pieces) {
  return std::make_shared<const std::vector<SplicePiece>>(std::move(pieces));
}

// Everything a renderer hands out from its start, with the block lengths.
struct Rendered {
  // Stays -1 when the renderer hands out no block at all, which sets an empty render apart from
  // one that starts at frame 0.
  std::int64_t start = -1;
  Samples channels;
  std::vector<std::int64_t> lengths;
};

// Drains the renderer, so it can be called once per renderer. Along the way it checks that each
// block starts where the one before ended: after 2000 collected frames from start 500, the next
// block must say 2500.
Rendered renderAll(SpliceRenderer& renderer) {
  Rendered out;
  while (auto block = renderer.next()) {
    if (out.start < 0) out.start = block->start;
    EXPECT_EQ(block->start, out.start + std::int64_t(out.channels.empty() ? 0 : out.channels[0].size()));
    if (out.channels.empty()) out.channels.resize(block->channels.size());
    EXPECT_EQ(block->channels.size(), out.channels.size());
    for (std::size_t c = 0; c < block->channels.size(); ++c) {
      out.channels[c].insert(out.channels[c].end(), block->channels[c].begin(), block->channels[c].end());
    }
    out.lengths.push_back(block->frames());
  }
  EXPECT_FALSE(renderer.next());  // and it stays at the end
  return out;
}

// Builds a new reader and renderer on each call, so renders share no position or log. With no tone
// given, room-tone pieces have no loop to play; gains are keyed by piece index.
Rendered render(const Samples& track, const std::vector<SplicePiece>& pieces, std::int64_t start,
                std::int64_t blockFrames = 1000, std::shared_ptr<const RoomTone> tone = nullptr,
                std::map<std::size_t, RoomToneGain> gains = {}) {
  SpliceRenderer renderer(std::make_unique<MemoryReader>(track), share(pieces), std::move(tone), blockFrames, start,
                          std::move(gains));
  return renderAll(renderer);
}

// Two cuts with an equal-power or linear crossfade, and room tone between.
const Splicer splicer(48000, 10, 2);

// Segment times are in seconds and cuts in source frames, two cuts per segment: its start, then
// its end. {1, 2} therefore goes with 48000 and 96000.
std::vector<SplicePiece> piecesOf(std::initializer_list<KeptSegment> kept, std::initializer_list<std::int64_t> frames) {
  std::vector<CutPoint> cuts;
  for (auto f : frames) cuts.push_back({f});
  return splicer.pieces(EditPlan(kept), cuts);
}

}  // namespace

TEST(SpliceRenderer, StartInsideACrossfadeMatchesTheRenderFromZero) {
  const Samples track = {ramp(200000), ramp(200000)};
  const std::vector<std::vector<SplicePiece>> layouts = {
      piecesOf({{{1, 2}, 0}, {{3, 4}, 0}}, {48000, 96000, 144000, 192000}),       // equal power
      piecesOf({{{1, 2}, 0}, {{2, 3}, 0}}, {48000, 96000, 96100, 144000}),        // linear
      piecesOf({{{1, 2}, 0.2}, {{3, 4}, 0}}, {48000, 96000, 144000, 192000}),     // room tone between
      piecesOf({{{1, 1.05}, 0.005}, {{3, 4}, 0}}, {48000, 50400, 144000, 192000}),  // short room tone folded in
  };
  for (std::size_t l = 0; l < layouts.size(); ++l) {
    const auto& pieces = layouts[l];
    const Rendered whole = render(track, pieces, 0);
    const std::int64_t total = SpliceRenderer::totalFramesOf(pieces);
    ASSERT_EQ(std::int64_t(whole.channels[0].size()), total) << l;
    const std::int64_t boundary = pieces[0].end();
    // With a 480-frame fade centred on the boundary, -240 is its first frame and +239 its last;
    // the other starts fall in mid-fade, where both sides must be picked up part-way.
    for (std::int64_t start : {boundary - 240, boundary - 1, boundary, boundary + 239, boundary + 17}) {
      // The block size differs from the 1000 used for the whole render, so the exact match also
      // shows that block edges do not alter samples.
      const Rendered part = render(track, pieces, start, 777);
      ASSERT_EQ(part.start, start);
      for (std::size_t c = 0; c < 2; ++c) {
        const std::vector<float> expected(whole.channels[c].begin() + start, whole.channels[c].end());
        ASSERT_EQ(part.channels[c], expected) << "layout " << l << " from " << start;
      }
    }
  }
}

TEST(SpliceRenderer, StartsOutsideTheProgrammeAreClamped) {
  const Samples track = {ramp(100000)};
  const auto pieces = piecesOf({{{0, 1}, 0}}, {0, 48000});
  // The programme is 48000 frames long, so 48000 is the first frame past its end and gives no
  // blocks, just like a start far beyond it.
  EXPECT_EQ(render(track, pieces, 48000).lengths, std::vector<std::int64_t>{});
  EXPECT_EQ(render(track, pieces, 90000).lengths, std::vector<std::int64_t>{});
  const Rendered negative = render(track, pieces, -500);
  EXPECT_EQ(negative.start, 0);
  EXPECT_EQ(negative.channels, render(track, pieces, 0).channels);
  EXPECT_EQ(render(track, {}, 0).lengths, std::vector<std::int64_t>{});
}

TEST(SpliceRenderer, BlocksAreFullExceptTheLast) {
  const Samples track = {ramp(30000)};
  const auto pieces = piecesOf({{{0, 20000.0 / 48000}, 0}}, {0, 20000});
  const Rendered out = render(track, pieces, 0, 8192);
  // 20000 frames are two blocks of 8192, which make 16384, and a remainder of 3616.
  EXPECT_EQ(out.lengths, (std::vector<std::int64_t>{8192, 8192, 3616}));
  EXPECT_EQ(out.channels[0], std::vector<float>(track[0].begin(), track[0].begin() + 20000));
}

TEST(SpliceRenderer, EqualPowerGainsAroundABoundary) {
  // The source is 1 where the first piece reads and 0 elsewhere, so the
  // output is the first piece's weight alone; then the other way round.
  const auto pieces = piecesOf({{{1, 2}, 0}, {{3, 4}, 0}}, {48000, 96000, 144000, 192000});
  ASSERT_EQ(pieces[0].fadeOut, 480);
  std::vector<float> early(200000, 0.0f), late(200000, 0.0f);
  std::fill(early.begin() + 40000, early.begin() + 100000, 1.0f);
  std::fill(late.begin() + 140000, late.begin() + 200000, 1.0f);
  const auto first = render({early}, pieces, 0).channels[0];
  const auto second = render({late}, pieces, 0).channels[0];
  const std::size_t boundary = 48000;
  // Weights are taken at the middle of a frame: the first of the 480 fade frames sits at 0.5/480,
  // not 0. So neither side is exactly 0 or 1 there, and frame 240 of the fade, the boundary
  // itself, sits at 240.5/480.
  const double u = 0.5 / 480;
  EXPECT_FLOAT_EQ(first[boundary - 240], float(std::cos(u * std::numbers::pi / 2)));
  EXPECT_FLOAT_EQ(second[boundary - 240], float(std::sin(u * std::numbers::pi / 2)));
  EXPECT_EQ(second[boundary - 241], 0.0f);
  EXPECT_EQ(first[boundary + 240], 0.0f);
  for (std::size_t f = boundary - 240; f < boundary + 240; ++f) {
    // The squares of cosine and sine sum to one, which keeps the power level through the fade for
    // unrelated material.
    EXPECT_NEAR(first[f] * first[f] + second[f] * second[f], 1.0, 1e-6) << f;
  }
  EXPECT_EQ(first[boundary - 241], 1.0f);

  // On a steady source, linear fades sum to one; equal-power ones do not.
  const std::vector<float> ones(200000, 1.0f);
  // The second segment resumes at 96100, only 100 frames after the first stops at 96000, and the
  // splicer picks a linear fade here.
  const auto linear = piecesOf({{{1, 2}, 0}, {{2, 3}, 0}}, {48000, 96000, 96100, 144000});
  ASSERT_TRUE(linear[0].linearOut);
  const auto flat = render({ones}, linear, 0).channels[0];
  for (std::size_t f = boundary - 240; f < boundary + 240; ++f) EXPECT_NEAR(flat[f], 1.0, 1e-6) << f;
  const auto power = render({ones}, pieces, 0).channels[0];
  const double v = 240.5 / 480 * std::numbers::pi / 2;
  // Near the middle both weights are about 0.707, so a steady source rises to about 1.414.
  EXPECT_NEAR(power[boundary], std::cos(v) + std::sin(v), 1e-6);
}

TEST(SpliceRenderer, RoomToneWithoutALoopIsSilence) {
  const std::vector<float> ones(200000, 1.0f);
  const auto pieces = piecesOf({{{1, 2}, 0.5}, {{3, 4}, 0}}, {48000, 96000, 144000, 192000});
  ASSERT_EQ(pieces.size(), 3u);
  const auto out = render({ones, ones}, pieces, 0);
  ASSERT_EQ(out.channels.size(), 2u);
  // The 0.5 s pause is 24000 frames, from 48000 to 72000. The silent samples are checked 1000
  // frames inside it, clear of the 240 fade frames at either end.
  const std::size_t gapStart = 48000, gapEnd = 72000;
  EXPECT_EQ(out.channels[0][gapStart + 1000], 0.0f);
  EXPECT_EQ(out.channels[1][gapEnd - 1000], 0.0f);
  EXPECT_FLOAT_EQ(out.channels[0][gapStart], float(std::cos((240.5 / 480) * std::numbers::pi / 2)));
  EXPECT_FLOAT_EQ(out.channels[0][gapEnd], float(std::sin((240.5 / 480) * std::numbers::pi / 2)));
  EXPECT_EQ(out.channels[0][gapEnd + 240], 1.0f);
}

TEST(SpliceRenderer, RoomToneLoopsFollowTheirGainsOnEveryChannel) {
  auto tone = std::make_shared<RoomTone>();
  tone->sampleRate = 48000;
  tone->channelCount = 1;
  tone->sourceStart = 0;
  tone->cycle = {std::vector<float>(1000, 1.0f)};
  tone->pieceFrames = 1000;
  // The content is left at its default, which has to be room tone for the loop to be heard here.
  SplicePiece only;
  only.length = 4800;
  const auto out =
      render({std::vector<float>(10), std::vector<float>(10)}, {only}, 0, 512, tone, {{0, RoomToneGain{-6, 0}}});
  ASSERT_EQ(out.channels.size(), 2u);  // the reader's channels, a mono loop on both
  EXPECT_FLOAT_EQ(out.channels[0][0], float(std::pow(10.0, -6.0 / 20)));
  EXPECT_FLOAT_EQ(out.channels[1][4799], 1.0f);
  // The gain moves evenly in decibels and reaches its end value on the last frame, hence the
  // division by 4799 and not 4800. Frame 2400 is at about -3 dB, a factor near 0.708.
  EXPECT_FLOAT_EQ(out.channels[1][2400], float(std::pow(10.0, (-6.0 + 6.0 * 2400 / 4799) / 20)));

  // The loop plays on from its window start.
  tone->cycle[0][5] = 0.25f;
  const auto played = render({std::vector<float>(10)}, {only}, 0, 512, tone);
  EXPECT_EQ(played.channels[0][5], 0.25f);
  // The loop is 1000 frames long, so output frame 1005 plays loop frame 5 again.
  EXPECT_EQ(played.channels[0][1005], 0.25f);
  EXPECT_EQ(played.channels[0][1006], 1.0f);
}

// Every room-tone piece takes the loop up where the one before it left off:
// the pauses of an edit never replay the same stretch of room tone, from
// any start of the render.
TEST(SpliceRenderer, EachRoomTonePieceTakesTheLoopUpWhereTheLastLeftOff) {
  auto tone = std::make_shared<RoomTone>();
  tone->sampleRate = 48000;
  tone->channelCount = 1;
  tone->sourceStart = 0;
  tone->cycle = {std::vector<float>(1500)};
  // Each loop sample holds its own position plus one, so an output value tells which loop frame
  // was played. Floats hold these small whole numbers exactly, which allows exact comparison.
  for (std::size_t j = 0; j < 1500; ++j) tone->cycle[0][j] = float(j + 1);
  tone->pieceFrames = 1500;
  const auto at = [](SplicePiece::Content content, std::int64_t start) {
    SplicePiece p;
    p.content = content;
    p.outputStart = start;
    p.length = 1000;
    return p;
  };
  const std::vector<SplicePiece> pieces = {at(SplicePiece::Content::roomTone(), 0),
                                           at(SplicePiece::Content::track(0), 1000),
                                           at(SplicePiece::Content::roomTone(), 2000)};
  // Starting at 2500 skips the first room-tone piece, yet its 1000 frames must still count: 1000
  // plus 500 into the third piece is 1500, which wraps to loop frame 0.
  for (const std::int64_t start : {0, 2500}) {
    SCOPED_TRACE(start);
    const auto out = render({std::vector<float>(5000, 0.0f)}, pieces, start, 256, tone);
    const auto sample = [&](std::int64_t frame) { return out.channels[0][std::size_t(frame - start)]; };
    if (start == 0) {
      EXPECT_EQ(sample(0), 1.0f);
      EXPECT_EQ(sample(999), 1000.0f);
      EXPECT_EQ(sample(1500), 0.0f);  // the track
      // The first piece used loop frames 0 to 999, and the track piece between does not advance
      // the loop, so this one begins at loop frame 1000, whose value is 1001.
      EXPECT_EQ(sample(2000), 1001.0f);
      EXPECT_EQ(sample(2499), 1500.0f);
    }
    EXPECT_EQ(sample(2500), 1.0f);  // the loop wraps
    EXPECT_EQ(sample(2999), 500.0f);
  }
}

TEST(SpliceRenderer, ReaderLearnsWhatLaterPiecesWillRead) {
  // T(48000) | room tone | T(144000): each piece tells the reader the first
  // frame any later track piece reads.
  const auto pieces = piecesOf({{{1, 2}, 0.5}, {{3, 4}, 0}}, {48000, 96000, 144000, 192000});
  auto reader = std::make_unique<MemoryReader>(Samples{std::vector<float>(200000, 0.1f)});
  // Taken before the reader is moved away; afterwards the unique pointer is empty.
  const auto begun = reader->begun;
  const auto reads = reader->reads;
  SpliceRenderer renderer(std::move(reader), share(pieces), nullptr, 8192, 0, {});
  const std::int64_t laterStart = 144000 - 240;  // its fade-in starts half a crossfade early
  // Indexed by piece. The first two both look ahead to the last piece's read at 143760, and the
  // last has nothing after it.
  EXPECT_EQ(renderer.laterReads(), (std::vector<std::optional<std::int64_t>>{laterStart, laterStart, std::nullopt}));
  renderAll(renderer);
  EXPECT_EQ(*begun, (std::vector<std::optional<std::int64_t>>{laterStart, laterStart, std::nullopt}));
  EXPECT_EQ(reads->front(), 48000);
  // Held samples stay within two blocks and a crossfade.
  EXPECT_LE(renderer.peakHeldFrames(), 2 * 8192 + 480);

  // From inside the last piece only that piece is told, with nothing after.
  auto late = std::make_unique<MemoryReader>(Samples{std::vector<float>(200000, 0.1f)});
  const auto lateBegun = late->begun;
  // The last piece starts at output frame 72000, so 100000 lies inside it. The log is checked
  // without calling next(), so the constructor itself must announce the starting piece.
  SpliceRenderer from(std::move(late), share(pieces), nullptr, 8192, 100000, {});
  EXPECT_EQ(*lateBegun, (std::vector<std::optional<std::int64_t>>{std::nullopt}));
}
