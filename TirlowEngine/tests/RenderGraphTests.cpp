/*
 * Builds render graphs over short synthetic tracks, drains their streams block by block and
 * compares the sound with other renders, with the graph's own pieces and with exported files. The
 * fixture supplies one mono and one stereo track of 5 s, a shared edit plan and a noise model that
 * passes sound through. Its build helper reads the analysis and the model folder at the moment of
 * the call, so a test changes those before it builds. Most comparisons set an original graph
 * beside a cleaned one, or a stream from a later start beside the same span of a stream from zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

#include "AudioTestSupport.h"
#include "SignalFixtures.h"
#include "SoundChainSupport.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Export/Exporter.h"
#include "TirlowEngine/Model/EditPlanner.h"
#include "TirlowEngine/SoundChain/Leveller.h"
#include "TirlowEngine/SoundChain/NoiseReducer.h"
#include "TirlowEngine/SoundChain/RenderGraph.h"

using namespace tirlow;
using tirlow::testing::FakeDenoise;
using tirlow::testing::FakeNoiseModel;
using tirlow::testing::NoiseModel;
using tirlow::testing::Samples;
using tirlow::testing::TrackFolder;

namespace {

const double notANumber = std::numeric_limits<double>::quiet_NaN();

// A stream drained to its end. The start stays -1 when no block came, the channels hold all blocks
// joined together, and lengths keeps the frame count of each block so that tests can check how the
// sound was divided.
struct Collected {
  std::int64_t start = -1;
  Samples channels;
  std::vector<std::int64_t> lengths;
};

// Takes the stream by value and pulls until it hands out nothing more, checking on the way that
// the blocks join without gap or overlap. A stream with no blocks leaves channels empty, so
// callers may index channels[0] only when they expect sound.
Collected collect(RenderStream stream, std::stop_token token = {}) {
  Collected out;
  while (auto block = stream.next(token)) {
    if (out.start < 0) out.start = block->start;
    // Counted before the block is appended: after a stream that began at frame 100 has given 8192
    // frames, the next block must start at 8292.
    const std::int64_t had = out.channels.empty() ? 0 : std::int64_t(out.channels[0].size());
    EXPECT_EQ(block->start, out.start + had);
    // The first block fixes the channel count; later blocks are appended into the same vectors and
    // must not have more channels.
    if (out.channels.empty()) out.channels.resize(block->channels.size());
    for (std::size_t c = 0; c < block->channels.size(); ++c) {
      out.channels[c].insert(out.channels[c].end(), block->channels[c].begin(), block->channels[c].end());
    }
    out.lengths.push_back(block->frames());
  }
  return out;
}

// The largest difference between two renders, channel by channel.
double worstDifference(const Samples& a, const Samples& b) {
  // A size mismatch is reported as a failure but does not stop the comparison. The loops run to
  // the shorter size, so the result then covers just the part that both renders share.
  EXPECT_EQ(a.size(), b.size());
  double worst = 0;
  for (std::size_t c = 0; c < std::min(a.size(), b.size()); ++c) {
    EXPECT_EQ(a[c].size(), b[c].size()) << c;
    for (std::size_t i = 0; i < std::min(a[c].size(), b[c].size()); ++i) {
      worst = std::max(worst, double(std::abs(a[c][i] - b[c][i])));
    }
  }
  return worst;
}

// Mean power of the frames from up to but not including to, in dB against an amplitude of 1. A
// constant 0.1 gives 10 * log10(0.01) = -20. The range must not be empty and must lie inside x;
// pure zeros give minus infinity.
double levelDB(const std::vector<float>& x, std::int64_t from, std::int64_t to) {
  double sum = 0;
  for (std::int64_t i = from; i < to; ++i) sum += double(x[std::size_t(i)]) * x[std::size_t(i)];
  return 10 * std::log10(sum / double(to - from));
}

// Copies what each channel holds from the given frame on. The frame may equal a channel's length,
// which gives an empty channel, but must not pass it.
Samples tail(const Samples& channels, std::int64_t from) {
  Samples out;
  for (const auto& channel : channels) out.emplace_back(channel.begin() + from, channel.end());
  return out;
}

// Noise in syllable-like bursts over a steady floor, with one second of
// the floor alone (from 2 s on) where the room tone is found.
std::vector<float> talk(std::size_t frames, unsigned seed) {
  auto x = tirlow::testing::noise(frames, 0.003, seed);
  const auto loud = tirlow::testing::noise(frames, 0.15, seed + 100);
  for (std::size_t i = 0; i < frames; ++i) {
    // The integer division gives the second a frame belongs to, so frames 96000 to 143999 keep the
    // floor alone. Elsewhere half a sine wave shapes each 12000 frames (250 ms) into one burst:
    // zero at its first frame and full at frame 6000.
    if (i / 48000 != 2) x[i] += loud[i] * float(std::sin(double(i % 12000) / 12000 * 3.14159));
  }
  return x;
}

class RenderGraphTest : public ::testing::Test {
 protected:
  RenderGraphTest() {
    // Each channel gets its own seed, so that swapped or doubled channels show up as different
    // samples.
    mono = folder.track("mono.wav", {talk(5 * 48000, 1)}, 48000);
    stereo = folder.track("stereo.wav", {talk(5 * 48000, 2), talk(5 * 48000, 3)}, 48000);
  }

  // Passes the fixture's current analysis and model folder on to the graph. The defaults ask for
  // an original graph at 48 kHz with no levels and no room tones given, which leaves the graph to
  // find them itself where it needs them.
  std::shared_ptr<const RenderGraph> build(RenderGraph::Tracks tracks, const EditPlan& plan,
                                           RenderSettings settings = {}, RenderMode mode = RenderMode::original,
                                           std::optional<LevelPlan> levels = std::nullopt,
                                           std::optional<RenderGraph::RoomTones> tones = std::nullopt,
                                           double rate = 48000) {
    return RenderGraph::make(std::move(tracks), plan, analysis, settings, mode, models, std::move(levels), rate,
                             std::move(tones));
  }

  // The identity model passes the sound through; a test may point the
  // builds at another model folder.
  NoiseModel model{NoiseModel::identity};
  // Initialised from model, so it has to stay declared after it: members are initialised in the
  // order of their declaration.
  std::filesystem::path models = model.folder();
  TrackFolder folder;
  std::shared_ptr<const AudioSource> mono;
  std::shared_ptr<const AudioSource> stereo;
  Analysis analysis;
  // Three kept seconds with pauses of 0.3, 0 and 0.1 s after them, 3.4 s in all. The pieces come
  // out as segment, pause, segment, segment, pause, so piece 1 is the first pause and piece 2 the
  // second segment. The zero pause makes two segments meet directly.
  const EditPlan plan{{{{0.5, 1.5}, 0.3}, {{2.0, 3.0}, 0}, {{3.5, 4.5}, 0.1}}};
  // Noise reduction stays on at strength 0.25, so a cleaned graph with these settings still runs
  // the noise model, while an original graph ignores it.
  const RenderSettings quiet{true, 0.25, false, false, 0.75};  // no levels, no room tone
};

}  // namespace

TEST_F(RenderGraphTest, EmptyPlanEndsAtOnce) {
  const auto graph = build({mono}, EditPlan{});
  EXPECT_EQ(graph->totalFrames(), 0);
  EXPECT_FALSE(graph->blocks(0, 8192, true).next());
}

TEST_F(RenderGraphTest, StartTimesAreRoundedAndClamped) {
  const auto graph = build({mono}, plan);
  const std::int64_t total = graph->totalFrames();
  // Snapping moves the cuts by a few frames at most.
  EXPECT_NEAR(double(total), 48000 + 14400 + 48000 + 48000 + 4800, 10);
  // NaN, negative times and even plus infinity start at zero, whereas a finite time past the end
  // lands on the total, from where a stream has nothing to give. In between the nearest frame
  // counts: 0.25 s is frame 12000, and 0.7 of a frame becomes frame 1.
  EXPECT_EQ(graph->startFrameOf(notANumber), 0);
  EXPECT_EQ(graph->startFrameOf(-2), 0);
  EXPECT_EQ(graph->startFrameOf(0.25), 12000);
  EXPECT_EQ(graph->startFrameOf(0.7 / 48000), 1);
  EXPECT_EQ(graph->startFrameOf(100), total);
  EXPECT_EQ(graph->startFrameOf(std::numeric_limits<double>::infinity()), 0);
  EXPECT_FALSE(graph->blocks(100, 8192, true).next());

  const auto fromZero = collect(graph->blocks(0, 8192, true));
  EXPECT_EQ(collect(graph->blocks(notANumber, 8192, true)).channels, fromZero.channels);
  EXPECT_EQ(collect(graph->blocks(-1, 8192, true)).channels, fromZero.channels);
  EXPECT_EQ(std::int64_t(fromZero.channels[0].size()), total);
  // Each block except the last must be full; the last holds what remains and is not checked.
  for (std::size_t i = 0; i + 1 < fromZero.lengths.size(); ++i) EXPECT_EQ(fromZero.lengths[i], 8192);
}

TEST_F(RenderGraphTest, TracksSideBySideOrMixedDown) {
  const auto graph = build({mono, stereo}, plan, quiet);
  EXPECT_EQ(graph->mixdownChannelCount(), 2);
  // The ranges are half open: the mono track owns channel 0, the stereo track channels 1 and 2.
  // The indices into the unmixed render below rely on this order.
  EXPECT_EQ(graph->trackChannels(), (std::vector<ChannelRange>{{0, 1}, {1, 3}}));
  const auto apart = collect(graph->blocks(0, 4096, false)).channels;
  const auto mixed = collect(graph->blocks(0, 4096, true)).channels;
  ASSERT_EQ(apart.size(), 3u);
  ASSERT_EQ(mixed.size(), 2u);
  // The mixdown adds the mono channel at full gain to both sides. Exact equality is right here,
  // since it is a single float addition of the same two samples. Each 13th frame is enough of a
  // sample.
  for (std::size_t i = 0; i < mixed[0].size(); i += 13) {
    ASSERT_EQ(mixed[0][i], apart[0][i] + apart[1][i]) << i;
    ASSERT_EQ(mixed[1][i], apart[0][i] + apart[2][i]) << i;
  }

  // One stereo track mixed down is its own render.
  const auto single = build({stereo}, plan, quiet);
  EXPECT_EQ(collect(single->blocks(0, 4096, true)).channels, collect(single->blocks(0, 4096, false)).channels);
  // A lone mono channel mixed down to two channels is copied to both sides at unchanged gain.
  EXPECT_EQ(RenderProducer::combine({AudioBlock(3, {{1, 2}})}, true, 2).channels, (Samples{{1, 2}, {1, 2}}));
}

TEST_F(RenderGraphTest, OriginalGraphFillsPausesWithUncleanedRoomTone) {
  RenderSettings settings;  // noise reduction, even voices, room tone: all on
  const auto graph = build({mono, stereo}, plan, settings, RenderMode::original);
  EXPECT_FALSE(graph->noiseModel());
  EXPECT_EQ(graph->levelPlan(), LevelPlan::none());
  ASSERT_EQ(graph->roomToneGainsDB().size(), 2u);
  EXPECT_TRUE(graph->roomToneGainsDB()[0].empty());
  const auto tones = graph->roomTones();
  ASSERT_EQ(tones.size(), 2u);
  ASSERT_TRUE(tones[0] && tones[1]);
  // The tone is found at 2 s, the one second where the synthetic talk has no bursts.
  EXPECT_EQ(tones[0]->sourceStart, 2 * 48000);
  EXPECT_EQ(*tones[0], RoomTone::survey(mono, 48000.0));
  EXPECT_EQ(*tones[1], RoomTone::survey(stereo, 48000.0));

  // The room tone plays in the pause after the first segment.
  const auto out = collect(graph->blocks(0, 8192, false)).channels;
  const SplicePiece& pause = graph->pieces()[1];
  ASSERT_FALSE(pause.content.isTrack());
  // Half of the 14400-frame pause, well away from the fades at its ends, so the output is the room
  // tone alone. The tone's frames count from the start of the piece's window and not from its
  // output start, hence the subtraction.
  const std::int64_t middle = pause.outputStart + 7200;
  EXPECT_EQ(out[0][std::size_t(middle)], tones[0]->samples(middle - pause.windowStart(), 1)[0][0]);
  // Output channel 2 is the second channel of the stereo track, which is channel 1 within that
  // track's own tone.
  EXPECT_EQ(out[2][std::size_t(middle)], tones[1]->samples(middle - pause.windowStart(), 1)[1][0]);
}

TEST_F(RenderGraphTest, RoomToneIsOnlySurveyedWhenThePlanNeedsIt) {
  RenderSettings off;
  off.roomTone = false;
  const auto silent = build({mono}, plan, off);
  // A tone that was not surveyed still has its place in the list, one empty entry per track, so
  // that track indices stay valid.
  EXPECT_EQ(silent->roomTones(), (std::vector<std::optional<RoomTone>>{std::nullopt}));
  const auto out = collect(silent->blocks(0, 8192, true)).channels;
  // Frame 55200 is the middle of the first pause, which is exact silence when there is no room
  // tone.
  EXPECT_EQ(out[0][48000 + 7200], 0.0f);

  // Room tone is on by default here, but with no pause in the plan there is nothing to fill and no
  // survey is made.
  const auto noPauses = build({mono}, EditPlan{{{{0.5, 1.5}, 0}}});
  EXPECT_EQ(noPauses->roomTones(), (std::vector<std::optional<RoomTone>>{std::nullopt}));

  // Room tones given by the caller are used as they are, at the graph's rate.
  RoomTone given = RoomTone::survey(mono, 48000.0);
  ASSERT_TRUE(given.hasLoop());
  // A constant 0.125 is exact as a float and could not come from surveying noise, so finding it in
  // the pause proves that the given loop was played.
  given.cycle[0].assign(given.cycle[0].size(), 0.125f);
  const auto reused = build({mono}, plan, {}, RenderMode::original, std::nullopt, RenderGraph::RoomTones{given});
  EXPECT_EQ(reused->roomTones()[0], given);
  EXPECT_EQ(collect(reused->blocks(0, 8192, true)).channels[0][48000 + 7200], 0.125f);
  // An empty entry from the caller is an answer too: it is kept and does not set off a survey.
  EXPECT_EQ(build({mono}, plan, {}, RenderMode::original, std::nullopt, RenderGraph::RoomTones{std::nullopt})->roomTones()[0],
            std::nullopt);

  // A tone at another rate than the graph's is refused while building, and the error carries the
  // tone's rate.
  given.sampleRate = 44100;
  try {
    build({mono}, plan, {}, RenderMode::original, std::nullopt, RenderGraph::RoomTones{given});
    ADD_FAILURE() << "built";
  } catch (const SpliceError& error) {
    EXPECT_EQ(error, SpliceError::roomToneRate(44100));
  }
}

TEST_F(RenderGraphTest, CleanedWithoutNoiseReductionAppliesTheLevelCurves) {
  LevelPlan levels;
  levels.curves.resize(1);
  // One point at time 0 sets the whole curve, so the gain is -6 dB throughout: a factor of
  // 10^(-0.3), about 0.501.
  levels.curves[0].append(0, -6);
  RenderSettings settings;
  settings.noiseReduction = false;
  settings.roomTone = false;
  const auto cleaned = build({mono}, plan, settings, RenderMode::cleaned, levels);
  EXPECT_FALSE(cleaned->noiseModel());
  EXPECT_EQ(cleaned->levelPlan(), levels);
  const auto original = build({mono}, plan, settings, RenderMode::original, levels);
  // An original graph drops the levels even when the caller hands them in, which makes it the
  // untouched reference for the comparison below.
  EXPECT_EQ(original->levelPlan(), LevelPlan::none());

  const auto a = collect(original->blocks(0, 8192, true)).channels[0];
  const auto b = collect(cleaned->blocks(0, 8192, true)).channels[0];
  ASSERT_EQ(a.size(), b.size());
  const float factor = std::pow(10.0f, -6.0f / 20);
  for (std::size_t i = 0; i < a.size(); i += 7) ASSERT_NEAR(b[i], a[i] * factor, 1e-6) << i;

  // Room-tone pieces follow the curve too, attenuated only.
  settings.roomTone = true;
  const auto withTone = build({mono}, plan, settings, RenderMode::cleaned, levels);
  // Piece 1 is the first pause. With a flat curve around it both of its gain values are the
  // curve's own -6.
  EXPECT_EQ(withTone->roomToneGainsDB()[0].at(1), (RoomToneGain{-6, -6}));
}

TEST_F(RenderGraphTest, LevelPlanIsMeasuredWhenNotGiven) {
  // The transcript must be in place before the build, because the levels are measured from it
  // during the build.
  analysis.transcript.words = {Word("one", 0.6, 1.2, 0.9f, false, 0), Word("two", 2.1, 2.9, 0.9f, false, 1)};
  analysis.transcript.turns = {SpeakerTurn(0, {0, 1.9}), SpeakerTurn(1, {2, 5})};
  RenderSettings settings;
  settings.noiseReduction = false;
  const auto graph = build({mono, stereo}, plan, settings, RenderMode::cleaned);
  // The expected plan comes from one call over both tracks together, with the same words, turns
  // and music that the graph receives.
  const auto expected = Leveller::plan(std::vector{mono, stereo}, analysis.transcript.words, analysis.transcript.turns,
                                       analysis.music);
  EXPECT_EQ(graph->levelPlan(), expected);
}

TEST_F(RenderGraphTest, StrengthOutsideItsRangeFailsOnlyACleanedGraphWithNoiseReduction) {
  RenderSettings settings;
  settings.noiseStrength = 1.5;
  std::filesystem::remove(model.archive());  // refused before the archive is checked
  try {
    build({mono}, plan, settings, RenderMode::cleaned);
    ADD_FAILURE() << "built";
  } catch (const NoiseReducerError& error) {
    EXPECT_EQ(error, NoiseReducerError::invalidStrength(1.5));
  }
  // The archive is still gone at this point, so these builds also show that neither an original
  // graph nor a cleaned one without noise reduction looks for the model.
  EXPECT_NO_THROW(build({mono}, plan, settings, RenderMode::original));
  settings.noiseReduction = false;
  EXPECT_NO_THROW(build({mono}, plan, settings, RenderMode::cleaned));

  // Clamped where a project's settings are applied, it builds.
  EXPECT_EQ(RenderGraph::usableSettings(RenderSettings(true, 1.5, true, true, 0.75)).noiseStrength, 1.0);
  // A negative strength becomes 0. NaN cannot be clamped, as it compares false with everything,
  // and falls back to 0.25. Settings already in range come back unchanged.
  EXPECT_EQ(RenderGraph::usableSettings(RenderSettings(true, -2, true, true, 0.75)).noiseStrength, 0.0);
  EXPECT_EQ(RenderGraph::usableSettings(RenderSettings(true, notANumber, true, true, 0.75)).noiseStrength, 0.25);
  EXPECT_EQ(RenderGraph::usableSettings(RenderSettings(false, 0.4, false, true, 1)), RenderSettings(false, 0.4, false, true, 1));
}

TEST_F(RenderGraphTest, ArchiveProblemsFailTheBuildWithADenoiserError) {
  std::filesystem::remove(model.archive());
  try {
    build({mono}, plan, quiet, RenderMode::cleaned);
    ADD_FAILURE() << "built";
  } catch (const DenoiserError& error) {
    EXPECT_EQ(error, DenoiserError::modelMissing(model.archive()));
  }
  // A folder gets the archive's file name appended, while a path that already names an archive is
  // kept. The model's archive has been removed by now, so the location is worked out without it.
  EXPECT_EQ(RenderGraph::noiseModelLocation(model.folder()), model.folder() / "NoiseModel3_onnx.tar.gz");
  EXPECT_EQ(RenderGraph::noiseModelLocation(model.folder() / "other.tar.gz"), model.folder() / "other.tar.gz");
}

TEST_F(RenderGraphTest, CleanedSoundThroughTheIdentityModelIsTheOriginal) {
  const auto original = build({mono, stereo}, plan, quiet, RenderMode::original);
  const auto cleaned = build({mono, stereo}, plan, quiet, RenderMode::cleaned);
  ASSERT_TRUE(cleaned->noiseModel());
  EXPECT_EQ(*cleaned->noiseModel(), model.archive());
  const auto a = collect(original->blocks(0, 8192, false));
  const auto b = collect(cleaned->blocks(0, 8192, false));
  // Noise reduction must neither add nor drop frames nor divide the stream differently; the
  // tolerance after it allows for rounding alone.
  EXPECT_EQ(b.lengths, a.lengths);
  EXPECT_LT(worstDifference(b.channels, a.channels), 1e-5);
  // After a seek the reducer starts two seconds early and still lines up.
  EXPECT_LT(worstDifference(collect(cleaned->blocks(2.5, 8192, false)).channels,
                            collect(original->blocks(2.5, 8192, false)).channels),
            1e-5);
}

TEST_F(RenderGraphTest, NoiseReducersAreMadeOnTheFirstBlockOneStatePerChannel) {
  FakeNoiseModel fake;
  const auto cleaned = RenderGraph::make({mono, stereo}, plan, analysis, quiet, RenderMode::cleaned, fake.folder(),
                                         std::nullopt, 48000, std::nullopt);
  {
    // The inner scope destroys the stream before the last count is read. Asking for the stream
    // makes no state yet; the first pull makes three, one for the mono channel and two for the
    // stereo ones.
    auto stream = cleaned->blocks(0, 8192, false);
    EXPECT_EQ(FakeDenoise::settings().creates, 0);
    EXPECT_TRUE(stream.next());
    EXPECT_EQ(FakeDenoise::settings().creates, 3);
    EXPECT_EQ(FakeDenoise::settings().liveStates, 3);
  }
  EXPECT_EQ(FakeDenoise::settings().liveStates, 0);  // dropping the stream freed them
}

TEST_F(RenderGraphTest, MusicRangesPassUntouched) {
  // Through the shipped gate, which lowers the steady floor of 2...3 s
  // unless that second is music.
  NoiseModel gate(NoiseModel::gate);
  models = gate.folder();
  const auto original = build({mono}, plan, quiet, RenderMode::original);
  const auto reduced = build({mono}, plan, quiet, RenderMode::cleaned);
  // Set between the builds on purpose: the reduced graph above was built with no music and shows
  // what the gate does to this second, while the next graph must leave it alone.
  analysis.music = {{2.0, 3.0}};
  const auto cleaned = build({mono}, plan, quiet, RenderMode::cleaned);
  const auto a = collect(original->blocks(0, 8192, true)).channels[0];
  const auto b = collect(cleaned->blocks(0, 8192, true)).channels[0];
  const auto c = collect(reduced->blocks(0, 8192, true)).channels[0];
  ASSERT_EQ(b.size(), a.size());
  // The second kept segment is the music: dry, apart from its fades.
  const SplicePiece& music = cleaned->pieces()[2];
  // Both sides are compared in steps of 4800 frames (100 ms), so any start from frame 96000 to
  // 100799 counts as 20. This makes sure that piece 2 really is the music before its samples are
  // compared.
  ASSERT_EQ(music.content.sourceFrame / 4800, 2 * 48000 / 4800);
  // Leaves out 50 ms at both ends, where the fades mix in the neighbouring pieces.
  const std::int64_t from = music.outputStart + 2400, to = music.end() - 2400;
  for (std::int64_t f = from; f < to; ++f) ASSERT_EQ(b[std::size_t(f)], a[std::size_t(f)]) << f;
  // Proves that the gate does act on this stretch: without it the exact match above would say
  // nothing. A drop of 6 dB is about a quarter of the power.
  EXPECT_LT(levelDB(c, from, to), levelDB(a, from, to) - 6);
  // Elsewhere the reduced sound.
  EXPECT_EQ(std::vector<float>(b.begin(), b.begin() + 40000), std::vector<float>(c.begin(), c.begin() + 40000));
}

TEST_F(RenderGraphTest, CleanedRoomToneComesFromTheReducedStretch) {
  NoiseModel gate(NoiseModel::gate);
  models = gate.folder();
  RenderSettings settings;
  // With level curves out of play, a quieter room tone can come from the noise reduction alone.
  settings.evenVoices = false;
  const auto original = build({mono}, plan, settings, RenderMode::original);
  const auto cleaned = build({mono}, plan, settings, RenderMode::cleaned);
  const auto plain = original->roomTones()[0];
  const auto reduced = cleaned->roomTones()[0];
  ASSERT_TRUE(plain && reduced && plain->hasLoop());
  // The same loop length is expected because cleaning changes the sound of the stretch and not its
  // extent.
  ASSERT_EQ(reduced->loopFrames(), plain->loopFrames());
  const auto& loud = plain->cycle[0];
  const auto& quietened = reduced->cycle[0];
  EXPECT_LT(levelDB(quietened, 0, std::int64_t(quietened.size())), levelDB(loud, 0, std::int64_t(loud.size())) - 6);
  // The pause after the first segment plays the cleaned loop.
  const auto out = collect(cleaned->blocks(0, 8192, false)).channels;
  const SplicePiece& pause = cleaned->pieces()[1];
  const std::int64_t middle = pause.outputStart + 7200;
  // Exact equality shows that the pause plays the cleaned loop as it is, with no second pass
  // through the reducer.
  EXPECT_EQ(out[0][std::size_t(middle)], reduced->samples(middle - pause.windowStart(), 1)[0][0]);
}

TEST_F(RenderGraphTest, StartInsideACrossfadeIsTheSameSpanOfARenderFromZero) {
  LevelPlan levels;
  levels.curves.resize(2);
  // The curve runs from -3 dB at 0 s to +2 dB at 4 s, so a stream that applied the gain at the
  // wrong time would differ from the whole render. The second track's curve stays empty.
  levels.curves[0].append(0, -3);
  levels.curves[0].append(4, 2);
  RenderSettings settings;
  settings.roomTone = false;
  // Renders the graph once from zero, then again from frames inside each fade, and expects the
  // matching tail of the whole. A tolerance of 0 asks for bit-for-bit equality. A failed ASSERT
  // leaves just this lambda, which therefore has to return void; the calls after it still run.
  const auto startsInsideFades = [&](const RenderGraph& graph, double tolerance) {
    const auto whole = collect(graph.blocks(0, 8192, true)).channels;
    int starts = 0;
    for (const auto& piece : graph.pieces()) {
      if (piece.fadeIn == 0) continue;
      // The start of the fade's window, the piece's nominal start, and a frame just short of half
      // a fade later: for a fade of 480 frames, 239 after the nominal start.
      for (const std::int64_t start : {piece.windowStart(), piece.outputStart, piece.outputStart + piece.fadeIn / 2 - 1}) {
        const auto part = collect(graph.blocksFromFrame(start, 8192, true));
        ASSERT_EQ(part.start, start);
        if (tolerance == 0) {
          ASSERT_EQ(part.channels, tail(whole, start)) << "from " << start;
        } else {
          ASSERT_LT(worstDifference(part.channels, tail(whole, start)), tolerance) << "from " << start;
        }
        ++starts;
      }
    }
    // Keeps the test from passing on an empty loop: two joins tried at three starts each make six.
    EXPECT_GE(starts, 6);
  };

  // Without noise reduction, in both modes.
  settings.noiseReduction = false;
  for (const RenderMode mode : {RenderMode::original, RenderMode::cleaned}) {
    startsInsideFades(*build({mono, stereo}, plan, settings, mode, levels), 0);
  }

  // With the shipped gate, cuts in the first two seconds: the pre-roll of
  // a stream that starts there reaches back to the track's start, so its
  // reducers hear what those of a stream from zero heard.
  settings.noiseReduction = true;
  {
    NoiseModel gate(NoiseModel::gate);
    models = gate.folder();
    const EditPlan early{{{{0.2, 0.6}, 0}, {{0.8, 1.2}, 0}, {{1.4, 1.9}, 0}}};
    startsInsideFades(*build({mono, stereo}, early, settings, RenderMode::cleaned, levels), 0);
    // Back to the identity model before the next build, as the gate belongs to this scope.
    models = model.folder();
  }
  // Later cuts with the identity model: the pre-roll starts at another
  // frame of the hop, which leaves only the library's rounding.
  startsInsideFades(*build({mono, stereo}, plan, settings, RenderMode::cleaned, levels), 1e-5);
}

TEST_F(RenderGraphTest, StreamsOfOneGraphAreIndependent) {
  const auto graph = build({mono, stereo}, plan);
  // Both references are rendered one after the other before any thread starts, so the parallel
  // renders are held against undisturbed ones.
  const auto a = collect(graph->blocks(0, 8192, true)).channels;
  const auto b = collect(graph->blocks(1.7, 4096, false)).channels;
  Samples gotA, gotB;
  std::thread first([&] { gotA = collect(graph->blocks(0, 8192, true)).channels; });
  std::thread second([&] { gotB = collect(graph->blocks(1.7, 4096, false)).channels; });
  first.join();
  second.join();
  EXPECT_EQ(gotA, a);
  EXPECT_EQ(gotB, b);

  // One stream pulled from two threads still hands out every block once.
  auto shared = graph->blocks(0, 1024, true);
  // Atomic because both threads add to it. A block lost or handed out twice would move the sum
  // away from the graph's total.
  std::atomic<std::int64_t> frames{0};
  const auto pull = [&] {
    while (auto block = shared.next()) frames += block->frames();
  };
  std::thread one(pull), two(pull);
  one.join();
  two.join();
  EXPECT_EQ(frames, graph->totalFrames());
}

TEST_F(RenderGraphTest, CancellingTheConsumerEndsTheStreamWithoutAnError) {
  const auto graph = build({mono}, plan, quiet, RenderMode::cleaned);
  std::stop_source stop;
  auto stream = graph->blocks(0, 8192, true);
  // A token without a stop request changes nothing, so the first block arrives. After the request
  // the next pull returns nothing instead of throwing.
  EXPECT_TRUE(stream.next(stop.get_token()));
  stop.request_stop();
  EXPECT_FALSE(stream.next(stop.get_token()));
  // Called without a token, so the end must be remembered in the stream itself and not read from
  // the token again.
  EXPECT_FALSE(stream.next());  // and it stays finished

  // A reader that reports the cancellation on its way out changes nothing.
  std::stop_source during;
  // The callback that makes the renderers runs inside next(), so here the stop arrives when the
  // pull is already under way. The error thrown with it must be swallowed and reported as a plain
  // end.
  RenderProducer producer(
      [&]() -> std::vector<std::unique_ptr<SpliceRenderer>> {
        during.request_stop();
        throw AudioError::cancelled();
      },
      true, 1);
  EXPECT_FALSE(producer.next(during.get_token()));

  // Without a cancellation the error ends the stream.
  RenderProducer failing([]() -> std::vector<std::unique_ptr<SpliceRenderer>> { throw AudioError::damaged("x.wav"); },
                         true, 1);
  // The error comes out once, on the pull that met it; after that the producer counts as finished
  // and does not try again.
  EXPECT_THROW(failing.next({}), AudioError);
  EXPECT_FALSE(failing.next({}));
}

TEST_F(RenderGraphTest, ReadingErrorsEndTheStream) {
  const auto graph = build({mono}, plan, quiet);
  // The file goes away only after the build has succeeded, so the error has to surface from the
  // first pull. It names the file, and the stream is finished afterwards.
  std::filesystem::remove(folder.path("mono.wav"));
  auto stream = graph->blocks(0, 8192, true);
  EXPECT_EQ(tirlow::testing::audioErrorOf([&] { stream.next(); }), AudioError::missing("mono.wav"));
  EXPECT_FALSE(stream.next());
}

TEST_F(RenderGraphTest, CutsAreSnappedOnTheLongestTrack) {
  // This track ends at 3 s, before the kept range of 3.2 to 4.0 s begins. It is listed first to
  // show that length and not order picks the track for snapping. The edit should last about 38400
  // frames, with 200 allowed for moved cuts.
  const auto shorter = folder.track("short.wav", {talk(3 * 48000, 9)}, 48000);
  const auto graph = build({shorter, stereo}, EditPlan{{{{3.2, 4.0}, 0}}}, quiet);
  // On the shorter track the segment lies past its end; on the longer one
  // it is a full 0.8 s.
  EXPECT_NEAR(double(graph->totalFrames()), 0.8 * 48000, 200);
}

TEST_F(RenderGraphTest, ExportRendersThroughTheGraph) {
  const auto graph = build({mono, stereo}, plan, quiet, RenderMode::cleaned);
  // The exporter sees the graph through this interface, so a block pulled through it must equal
  // one from the graph's own stream.
  const ExportRenderSource& source = *graph;
  std::stop_source unused;
  auto viaExport = source.render(0, 8192, false);
  EXPECT_EQ(viaExport->next(unused.get_token())->channels, graph->blocksFromFrame(0, 8192, false).next()->channels);

  Exporter exporter(graph, {"Ann", "Bo"});
  ExportOptions options;
  options.format = ExportFormat::wav;
  // Gives one file per track in track order, with one name per track. Each file keeps its track's
  // channel count, 1 and 2, and each reaches a loudness near -16 by itself.
  options.perSpeaker = true;
  options.folder = folder.path("");
  options.baseName = "Talk";
  const auto result = exporter.exportFiles(options, {}, {});
  ASSERT_EQ(result.files.size(), 2u);
  const std::int64_t channels[] = {1, 2};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto written = AudioSource::open(result.files[i].url);
    EXPECT_EQ(written->info().frames, graph->totalFrames());
    EXPECT_EQ(written->info().channels, channels[i]);
    EXPECT_NEAR(result.files[i].loudness, -16, 1) << i;
  }
}

TEST(RenderGraphSpeech, CleanedSpeechAndTonesAtCdRateMatchTheOriginal) {
  // Through the identity model and 48 kHz and back, even voices off: the
  // cleaned edit is the original one, sample for sample.
  NoiseModel model(NoiseModel::identity);
  tirlow::testing::ToolFolder tools;
  TrackFolder folder;
  const auto speech = tools.speech("The quick brown fox jumps over the lazy dog.", 44100, 2);
  const std::size_t frames = speech[0].size();
  // Tones that fade in and out over 10 ms, as recorded sound does: a hard
  // stop at the file's last frame has content above 20 kHz, which no trip
  // through another rate keeps.
  std::vector<float> tones(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = double(i) / 44100;
    // Rises from 0 at the first frame to 1 at frame 441, which is 10 ms, and mirrors that at the
    // end. The cosine then smooths it: an edge of 0.5 gives a gain of 0.5. The subtraction cannot
    // wrap around, since i stays below frames.
    const double edge = std::min(1.0, double(std::min(i, frames - 1 - i)) / 441);
    tones[i] = float((0.5 - 0.5 * std::cos(std::numbers::pi * edge)) *
                     (0.25 * std::sin(2 * std::numbers::pi * 220 * t) + 0.1 * std::sin(2 * std::numbers::pi * 5000 * t)));
  }
  const RenderGraph::Tracks tracks = {folder.track("speech.wav", speech, 44100), folder.track("tones.wav", {tones}, 44100)};
  const double seconds = double(frames) / 44100;
  // Cuts 0.3 s from the middle and keeps the sound up to the very last frame, so the end of the
  // files goes through the rate conversion too. The speech has to last more than 0.6 s for the
  // second range to be valid.
  const EditPlan plan{{{{0.2, seconds / 2}, 0}, {{seconds / 2 + 0.3, seconds}, 0}}};
  const RenderSettings settings{true, 0.25, false, false, 0.75};
  const auto original = RenderGraph::make(tracks, plan, {}, settings, RenderMode::original, model.folder(), {}, 44100, {});
  const auto cleaned = RenderGraph::make(tracks, plan, {}, settings, RenderMode::cleaned, model.folder(), {}, 44100, {});
  ASSERT_TRUE(cleaned->noiseModel());
  const auto a = collect(original->blocks(0, 8192, false)).channels;
  const auto b = collect(cleaned->blocks(0, 8192, false)).channels;
  ASSERT_EQ(a.size(), 3u);
  // Ten times the tolerance used at 48 kHz, because the sound also passes through two rate
  // conversions.
  EXPECT_LT(worstDifference(b, a), 1e-4);
}

// Crossed-out words whose cut starts or ends inside a detected sound: no
// moment of them is kept, and the edit is as long as the plan says, both
// rendered and written.
TEST_F(RenderGraphTest, CutsInsideDetectedSoundsKeepNothingOfTheWordsAndLastAsPlanned) {
  // Neighbouring words stand 0.05 to 0.1 s apart except for two wider gaps, 1.9 to 2.6 s and 3.6
  // to 4.2 s. Only the first of these is offered as a pause below.
  const std::vector<Word> words = {Word("a", 0.3, 0.8, 1, false, 0), Word("b", 0.9, 1.4, 1, false, 0),
                                   Word("c", 1.45, 1.9, 1, false, 0), Word("d", 2.6, 3.1, 1, false, 0),
                                   Word("e", 3.15, 3.6, 1, false, 0), Word("f", 4.2, 4.7, 1, false, 0)};
  // One edit to try: the crossed-out ranges, the detected sounds that reach over or into them, and
  // whether the pause from 1.9 to 2.6 s is removed as well.
  const struct Case {
    const char* name;
    std::vector<TimeRange> deleted;
    std::vector<TimeRange> sounds;
    bool removePause = false;
  } cases[] = {
      {"sound over the cut's end, long remainder", {{0.9, 1.4}}, {{1.2, 1.9}}},
      {"sound over the cut's end, short remainder", {{0.9, 1.4}}, {{1.2, 1.5}}},
      {"sound over the cut's start", {{1.45, 1.9}}, {{1.0, 1.6}}},
      {"sounds over both ends", {{1.45, 1.9}}, {{1.1, 1.6}, {1.8, 2.4}}},
      {"one sound around the whole cut", {{2.6, 3.1}}, {{2.2, 3.5}}},
      {"sound from the cut into the pause", {{1.45, 1.9}}, {{1.7, 2.3}}},
      {"sound over the cut's end, pause removed", {{1.45, 1.9}}, {{1.7, 2.0}}, true},
      {"two words, sounds inside and over the end", {{0.9, 1.9}}, {{1.0, 1.2}, {1.8, 2.2}}},
      {"last word, sound to the end", {{4.2, 4.7}}, {{4.5, 5.0}}},
      {"first word, sound from the start", {{0.3, 0.8}}, {{0.0, 0.5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Suggestion> suggestions = {Suggestion("pause-1900", SuggestionKind::pause, {1.9, 2.6}, 0)};
    Decisions decisions;
    // The key must be the same id as the suggestion's, since that is what ties the decision to the
    // pause.
    if (c.removePause) decisions["pause-1900"] = Decision::remove;
    const EditPlan edit = EditPlanner::plan(words, suggestions, decisions, c.deleted, c.sounds, 0.5, 0.12, 5.0);

    for (const auto& range : c.deleted) {
      for (const auto& segment : edit.kept) {
        // The overlap of two ranges is the smaller end minus the larger start, and is negative
        // when they lie apart. A segment kept from 1.4 s against a cut from 0.9 to 1.4 s gives 1.4
        // - 1.4 = 0 and passes; 1e-9 absorbs rounding.
        EXPECT_LE(std::min(segment.source.end, range.end) - std::max(segment.source.start, range.start), 1e-9)
            << "kept " << segment.source.start << "…" << segment.source.end;
      }
      for (const auto& word : words) {
        // Picks the words that lie wholly inside the cut: a cut from 0.9 to 1.9 s must remove both
        // b and c.
        if (word.start >= range.start && word.end <= range.end) {
          EXPECT_TRUE(edit.removesWord(word)) << word.text;
        }
      }
    }

    // The shared settings are const, so a copy is changed. Room tone is turned on to have the
    // pauses filled and counted in the length.
    RenderSettings tones = quiet;
    tones.roomTone = true;
    const auto graph = build({mono}, edit, tones, RenderMode::cleaned);
    const double planned = edit.duration() * 48000;
    // Each segment and each room tone is rounded to a frame on its own.
    const double slack = double(edit.kept.size()) * 2;
    // Two frames of slack per kept segment, one for the segment and one for the pause after it: an
    // edit of three segments may be off by six.
    EXPECT_NEAR(double(graph->totalFrames()), planned, slack);
    const auto rendered = collect(graph->blocksFromFrame(0, 4096, false));
    ASSERT_FALSE(rendered.channels.empty());
    EXPECT_EQ(std::int64_t(rendered.channels[0].size()), graph->totalFrames());

    Exporter exporter(graph, {"Ann"});
    ExportOptions options;
    options.format = ExportFormat::wav;
    options.folder = folder.path("");
    // The loop variable refers to the array element itself, so the pointer difference is the
    // case's index and gives each case its own file name, from Cut 0 on. A copy of the element
    // would break this.
    options.baseName = std::string("Cut ") + std::to_string(&c - cases);
    const auto result = exporter.exportFiles(options, {}, {});
    ASSERT_EQ(result.files.size(), 1u);
    // The written file must match the graph frame for frame, with no slack, as the rounding has
    // already happened in the graph.
    EXPECT_EQ(AudioSource::open(result.files[0].url)->info().frames, graph->totalFrames());
  }
}
