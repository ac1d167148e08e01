/*
 * Runs TdtDecoderV3 on scripted encoder outputs through small ONNX graphs written at run time, so
 * that the expected tokens, frames, durations, confidences and carried state can be worked out by
 * hand. A Frame says what the joint model should answer; encoderOutput writes it into the
 * channels, the joint graph slices it out again, and the prediction graph echoes the fed token so
 * that the joint can tell a first visit from a second. The loaded models are shared by the suite,
 * while the decode tests make their own state, since a decode changes it. The remaining tests call
 * the frame view, decoder step preparation, joint output checks, state copying and sequence
 * matching directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ASR/SequenceMatch.h"
#include "Dezerezizi/ASR/TdtDecoderV3.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/ml/testing/ModelFolderWriter.h"

using namespace dezerezizi;
using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
namespace mltest = platform::ml::test;

namespace {

// Channels 0 to 5 hold the two slots, 6 to 9 the top-K ids and 10 to 13 their logits, so at least
// 14 are needed. The graph texts spell out the same 16 in the shape of encoder_step, so the two
// must change together.
constexpr std::int64_t hidden = 16;
// The id that yields no token: frames that answer it leave the decoded sequence empty.
constexpr std::int64_t blank = 8192;

// A frame of the scripted encoder output: the joint answers slot 0, or slot
// 1 when the last token fed to the prediction network is slot 0's token.
struct Slot {
  std::int64_t token = blank;
  float probability = 1;
  // An index into the configured duration bins, not a frame count. With the default configuration
  // used here, bins 0 to 4 happen to stand for 0 to 4 frames.
  std::int64_t bin = 1;
};
struct Frame {
  Slot first;
  // Left out, this answers blank with bin 1, so a frame visited again after its own token was fed
  // gives no further token.
  Slot second{};
  // At most four candidates fit into the channels; further ones are ignored by encoderOutput.
  std::vector<std::int64_t> topIds{};
  std::vector<float> topLogits{};
};

// The prediction network's projection is the fed token everywhere; each run
// adds 1 to the hidden state, so the state counts runs.
constexpr const char* decoderText = R"(
  <ir_version: 8, opset_import: ["" : 17]>
  g (int32[1, 1] targets, int32[1] target_length, float[2, 1, 640] h_in, float[2, 1, 640] c_in)
      => (float[1, 640, 1] decoder, float[2, 1, 640] h_out, float[2, 1, 640] c_out) {
    t = Cast <to = 1> (targets)
    shape = Constant <value_ints = [1, 1, 1]> ()
    t3 = Reshape(t, shape)
    wide = Constant <value_ints = [1, 640, 1]> ()
    decoder = Expand(t3, wide)
    one = Constant <value_float = 1.0> ()
    h_out = Add(h_in, one)
    c_out = Identity(c_in)
  }
)";

// Writes the joint graph. Channel 0 of decoder_step is the last fed token; if it equals the first
// slot's token, Where picks the second slot. For a frame scripted {11, 0.8, bin 0}, {12, 0.7, bin
// 0}, the answer is 11 until 11 has been fed, then 12. Ids travel as floats, which is exact for
// numbers this small.
std::string jointText(bool topK, const std::string& tokenShape = "[1, 1, 1]") {
  std::string outputs = "int32" + tokenShape + " token_id, float[1, 1, 1] token_prob, int32[1, 1, 1] duration";
  if (topK) outputs += ", int32[1, 4, 1] top_k_ids, float[1, 4, 1] top_k_logits";
  std::string body = R"(
    axis = Constant <value_ints = [1]> ()
    i0 = Constant <value_ints = [0]> ()
    i1 = Constant <value_ints = [1]> ()
    i2 = Constant <value_ints = [2]> ()
    i3 = Constant <value_ints = [3]> ()
    i4 = Constant <value_ints = [4]> ()
    i5 = Constant <value_ints = [5]> ()
    i6 = Constant <value_ints = [6]> ()
    i10 = Constant <value_ints = [10]> ()
    i14 = Constant <value_ints = [14]> ()
    e0 = Slice(encoder_step, i0, i1, axis)
    e1 = Slice(encoder_step, i1, i2, axis)
    e2 = Slice(encoder_step, i2, i3, axis)
    e3 = Slice(encoder_step, i3, i4, axis)
    e4 = Slice(encoder_step, i4, i5, axis)
    e5 = Slice(encoder_step, i5, i6, axis)
    last = Slice(decoder_step, i0, i1, axis)
    same = Equal(last, e0)
    tok = Where(same, e3, e0)
    token_prob = Where(same, e4, e1)
    dur = Where(same, e5, e2)
    duration = Cast <to = 6> (dur)
  )";
  if (tokenShape == "[1, 1, 1]") {
    body += "token_id = Cast <to = 6> (tok)\n";
  } else {
    // Doubling the token along axis 1 gives shape [1, 2, 1], which JointChecks uses to see a wrong
    // shape refused.
    body += "pair = Concat <axis = 1> (tok, tok)\n token_id = Cast <to = 6> (pair)\n";
  }
  if (topK) body += R"(
    ids = Slice(encoder_step, i6, i10, axis)
    top_k_ids = Cast <to = 6> (ids)
    top_k_logits = Slice(encoder_step, i10, i14, axis)
  )";
  return "<ir_version: 8, opset_import: [\"\" : 17]>\n g (float[1, 16, 1] encoder_step, float[1, 640, 1] decoder_step) => (" +
         outputs + ") {" + body + "}";
}

class TdtDecode : public ::testing::Test {
 protected:
  // Loading goes through files, so it is done once for the suite. The joint exists twice, with and
  // without the top-K outputs, because their mere presence changes how the decoder treats a token
  // that does not fit the language.
  static void SetUpTestSuite() {
    temp_ = std::make_unique<platform::PrivateTempFolder>(platform::PrivateTempFolder::create("tdt-test-"));
    decoder_ = std::make_unique<Model>(Model::load(mltest::writeModelFolder(temp_->path(), "Decoder",
                                                                           mltest::onnxFromText(decoderText))));
    joint_ = std::make_unique<Model>(
        Model::load(mltest::writeModelFolder(temp_->path(), "Joint", mltest::onnxFromText(jointText(false)))));
    topKJoint_ = std::make_unique<Model>(
        Model::load(mltest::writeModelFolder(temp_->path(), "JointTopK", mltest::onnxFromText(jointText(true)))));
  }
  // The models are released before the folder they were loaded from is removed.
  static void TearDownTestSuite() {
    decoder_.reset();
    joint_.reset();
    topKJoint_.reset();
    temp_.reset();
  }

  // The layout is [1, channels, frames], so channel k of frame f lies at k * t + f. With 8 frames,
  // the first slot's probability (channel 1) of frame 3 is element 11.
  static MultiArray encoderOutput(const std::vector<Frame>& frames) {
    MultiArray out({1, hidden, static_cast<std::int64_t>(frames.size())}, MultiArrayDataType::float32);
    const auto t = static_cast<std::int64_t>(frames.size());
    float* p = out.data<float>();
    for (std::int64_t f = 0; f < t; ++f) {
      const Frame& frame = frames[static_cast<std::size_t>(f)];
      const float values[6] = {float(frame.first.token), frame.first.probability, float(frame.first.bin),
                               float(frame.second.token), frame.second.probability, float(frame.second.bin)};
      for (int k = 0; k < 6; ++k) p[k * t + f] = values[k];
      // topLogits is read with the same index, so it must be at least as long as the part of
      // topIds that is used.
      for (std::size_t k = 0; k < frame.topIds.size() && k < 4; ++k) {
        p[(6 + std::int64_t(k)) * t + f] = float(frame.topIds[k]);
        p[(10 + std::int64_t(k)) * t + f] = frame.topLogits[k];
      }
    }
    return out;
  }

  // These blanks have bin 0. Once a real token has been fed, the joint answers with exactly that
  // slot, so the decoder has to step past a blank of no duration by itself, as over frames 6 to 9
  // in the suppression test.
  static std::vector<Frame> blanks(std::size_t count) { return std::vector<Frame>(count, Frame{{blank, 1, 0}}); }
  // Frame f holds token 100 + f lasting one frame.
  static std::vector<Frame> tokenEveryFrame(std::size_t count) {
    std::vector<Frame> frames;
    // The frame number can be read back from the token, so a test can tell that the right column
    // was decoded and not only that the right timestamp was reported.
    for (std::size_t f = 0; f < count; ++f) frames.push_back({{std::int64_t(100 + f), 0.9f, 1}});
    return frames;
  }

  TdtDecoderV3 decoderWith(TdtConfig tdt = TdtConfig{}) {
    // The hidden size must be set to the 16 scripted channels, since the frame view refuses an
    // encoder output without an axis of the configured size.
    return TdtDecoderV3{AppLogger("TDT"), ASRConfig::defaultConfig().withTdtConfig(tdt).withEncoderHiddenSize(hidden),
                        TdtModelInference{}};
  }

  // Describes all frames as valid and the chunk as not the last one. That keeps the end-of-input
  // pass out of the way and leaves a timeJump in the state to check; tests change single fields
  // afterwards.
  TdtDecodeArguments argumentsFor(const std::vector<Frame>& frames) {
    TdtDecodeArguments a;
    a.encoderOutput = encoderOutput(frames);
    a.encoderSequenceLength = static_cast<std::int64_t>(frames.size());
    a.actualFrames = a.encoderSequenceLength;
    a.isLastChunk = false;
    return a;
  }

  // Any element would do, since the graph adds 1 to all of them. The count starts at 0 in a fresh
  // state and goes on across decodes that share the state.
  static double decoderRuns(const TdtDecoderState& state) { return state.hiddenState.value(0); }

  static inline std::unique_ptr<platform::PrivateTempFolder> temp_;
  static inline std::unique_ptr<Model> decoder_;
  static inline std::unique_ptr<Model> joint_;
  static inline std::unique_ptr<Model> topKJoint_;
};

TEST_F(TdtDecode, TooShortOrStartingAtTheEndLeavesTheStateAlone) {
  auto state = TdtDecoderState::make(2);
  state.timeJump = 4;
  auto a = argumentsFor(tokenEveryFrame(6));
  // The length given decides, not the array: six frames are there, but with one declared valid
  // nothing is decoded.
  a.encoderSequenceLength = 1;
  auto h = decoderWith().decode(a, *decoder_, *joint_, state);
  EXPECT_TRUE(h.ySequence.empty());
  EXPECT_FALSE(h.lastToken);
  ASSERT_TRUE(h.decState);
  // The hypothesis holds the state's own array here, not a copy.
  EXPECT_TRUE(h.decState->hiddenState.isSameArray(state.hiddenState));
  EXPECT_EQ(decoderRuns(state), 0);

  a = argumentsFor(tokenEveryFrame(6));
  // Frame 6 is one past the last of six frames, so no model is run and the carried timeJump of 4
  // stays for the next call.
  a.startFrame = 6;
  h = decoderWith().decode(a, *decoder_, *joint_, state);
  EXPECT_TRUE(h.ySequence.empty());
  EXPECT_EQ(state.timeJump, 4);
  EXPECT_EQ(decoderRuns(state), 0);
}

TEST_F(TdtDecode, FirstFrameComesFromTheCarriedTimeJump) {
  struct Case {
    std::optional<std::int64_t> timeJump;
    std::int64_t contextFrames;
    std::optional<std::int64_t> startFrame;
    std::int64_t firstFrame;
  };
  // Normally the start is timeJump plus contextFrames, 5 + 2 = 7, and a negative sum such as -3 +
  // 2 becomes 0. Without a timeJump it is contextFrames alone, and an explicit startFrame
  // overrides both. A jump of 0 with no context is a case of its own and starts at frame 25.
  const Case cases[] = {{0, 0, std::nullopt, 25}, {-3, 2, std::nullopt, 0}, {std::nullopt, 1, std::nullopt, 1},
                        {5, 2, std::nullopt, 7},  {5, 2, 3, 3}};
  for (const Case& c : cases) {
    auto state = TdtDecoderState::make(2);
    state.timeJump = c.timeJump;
    auto a = argumentsFor(tokenEveryFrame(30));
    a.contextFrames = c.contextFrames;
    a.startFrame = c.startFrame;
    const auto h = decoderWith().decode(a, *decoder_, *joint_, state);
    ASSERT_FALSE(h.timestamps.empty());
    EXPECT_EQ(h.timestamps.front(), c.firstFrame);
    EXPECT_EQ(h.ySequence.front(), 100 + c.firstFrame);
  }
}

TEST_F(TdtDecode, BlankFramesRerunOnlyTheJoint) {
  auto state = TdtDecoderState::make(2);
  const auto h = decoderWith().decode(argumentsFor(blanks(12)), *decoder_, *joint_, state);
  EXPECT_TRUE(h.ySequence.empty());
  EXPECT_EQ(decoderRuns(state), 1);  // priming only
  // The jump is the final position minus the number of frames, 12 - 12. It is set even though no
  // token was found.
  EXPECT_EQ(state.timeJump, 0);
  EXPECT_FALSE(state.lastToken);
}

TEST_F(TdtDecode, TokensCarryFramesDurationsConfidencesAndTheState) {
  // Token 5 at frame 1 lasting 2 frames, token 6 at frame 3 lasting 3
  // frames, a token at frame 6 that would run past the end is dropped.
  auto frames = blanks(8);
  frames[1] = {{5, 0.9f, 2}};
  // A probability above 1 cannot come from a real softmax; it is here to reach the clamp to 1.0.
  frames[3] = {{6, 1.5f, 3}};
  frames[6] = {{7, 0.9f, 4}};
  auto state = TdtDecoderState::make(2);
  auto a = argumentsFor(frames);
  a.globalFrameOffset = 40;
  const auto h = decoderWith().decode(a, *decoder_, *joint_, state);
  EXPECT_EQ(h.ySequence, (std::vector<std::int64_t>{5, 6}));
  EXPECT_EQ(h.timestamps, (std::vector<std::int64_t>{41, 43}));
  EXPECT_EQ(h.tokenDurations, (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(h.tokenConfidences, (std::vector<float>{0.9f, 1.0f}));  // clamped
  // The score adds the clamped confidences, 0.9 + 1.0, not the raw 0.9 + 1.5.
  EXPECT_FLOAT_EQ(h.score, 1.9f);
  EXPECT_EQ(h.lastToken, 6);
  // The dropped token 7 leaves no trace here or in the run count: it is neither recorded nor fed
  // to the prediction network. Only the position moves past it.
  EXPECT_EQ(state.lastToken, 6);
  EXPECT_EQ(decoderRuns(state), 3);  // priming and one run per token
  EXPECT_EQ(state.timeJump, 10 - 8);  // the dropped token's frame 6 + 4
  ASSERT_TRUE(h.decState);
  EXPECT_FALSE(h.decState->lastToken);  // as the state was when the decode began
  EXPECT_TRUE(h.decState->hiddenState.isSameArray(state.hiddenState));

  // A continuing state starts from its last token and carried position.
  auto next = argumentsFor(tokenEveryFrame(8));
  const auto h2 = decoderWith().decode(next, *decoder_, *joint_, state);
  ASSERT_FALSE(h2.timestamps.empty());
  // The carried jump of 2 plus no context frames.
  EXPECT_EQ(h2.timestamps.front(), 2);
  EXPECT_EQ(decoderRuns(state), 3 + 1 + double(h2.ySequence.size()));  // no priming, one run for token 6
}

TEST_F(TdtDecode, ZeroDurationTokensAtOneFrame) {
  auto frames = blanks(6);
  // Both tokens answer bin 0 on the same frame. After 12 is fed, the joint would answer 11 again,
  // since the fed token no longer equals the first slot's, so the second token has to move the
  // decode on.
  frames[2] = {{11, 0.8f, 0}, {12, 0.7f, 0}};
  auto state = TdtDecoderState::make(2);
  auto a = argumentsFor(frames);
  a.globalFrameOffset = 10;
  const auto h = decoderWith().decode(a, *decoder_, *joint_, state);
  EXPECT_EQ(h.ySequence, (std::vector<std::int64_t>{11, 12}));
  EXPECT_EQ(h.timestamps, (std::vector<std::int64_t>{12, 12}));
  // The second token is given one frame although its bin says none; that is what ends the stay on
  // frame 2.
  EXPECT_EQ(h.tokenDurations, (std::vector<std::int64_t>{0, 1}));
}

TEST_F(TdtDecode, OneSymbolPerStepForcesTheNextFrame) {
  auto frames = blanks(6);
  frames[0] = {{21, 1, 0}};
  frames[1] = {{22, 1, 0}};
  TdtConfig tdt;
  // Neither token moves the decode on by its own duration. Token 22 can only be read from frame 1,
  // as the second slot of frame 0 is blank.
  tdt.maxSymbolsPerStep = 1;
  auto state = TdtDecoderState::make(2);
  const auto h = decoderWith(tdt).decode(argumentsFor(frames), *decoder_, *joint_, state);
  EXPECT_EQ(h.ySequence, (std::vector<std::int64_t>{21, 22}));
  EXPECT_EQ(h.timestamps, (std::vector<std::int64_t>{0, 1}));
}

TEST_F(TdtDecode, TheHundredFiftyFirstTokenEndsTheMainPass) {
  auto state = TdtDecoderState::make(2);
  const auto h = decoderWith().decode(argumentsFor(tokenEveryFrame(200)), *decoder_, *joint_, state);
  ASSERT_EQ(h.ySequence.size(), 150u);
  // Frames 0 to 149 give tokens 100 to 249. The token of frame 150 is the one that hits the limit
  // and is not recorded.
  EXPECT_EQ(h.ySequence.back(), 249);
  // The jump is negative when the decode stops early: it stands at frame 150 with 50 frames left.
  EXPECT_EQ(state.timeJump, 150 - 200);
}

TEST_F(TdtDecode, TokensBeforeTheFirstKeptFrameAreSuppressed) {
  auto frames = blanks(14);
  frames[5] = {{31, 1, 1}};
  frames[10] = {{32, 1, 1}};
  auto state = TdtDecoderState::make(2);
  auto a = argumentsFor(frames);
  a.globalFrameOffset = 40;
  // Counted in global frames, so 50 means frame 10 of this window. The limit itself is kept: the
  // token at 50 is recorded, the one at 45 is suppressed.
  a.keepFromFrame = 50;
  const auto h = decoderWith().decode(a, *decoder_, *joint_, state);
  EXPECT_EQ(h.suppressedTokens, std::vector<std::int64_t>{31});
  EXPECT_EQ(h.suppressedTimestamps, std::vector<std::int64_t>{45});
  EXPECT_EQ(h.ySequence, std::vector<std::int64_t>{32});
  EXPECT_EQ(h.timestamps, std::vector<std::int64_t>{50});
  EXPECT_EQ(h.lastToken, 32);
  // The suppressed token still goes through the prediction network: priming, 31 and 32 make three
  // runs. It serves as context for the tokens after it.
  EXPECT_EQ(decoderRuns(state), 3);
}

TEST_F(TdtDecode, EndOfInputPassFlushesTheLastTokens) {
  // The main pass ends at frame 8 (a token lasting past the end); the
  // end-of-input pass looks at frame 9, then 9 and 8 again.
  auto frames = blanks(10);
  frames[8] = {{blank, 1, 4}};
  frames[9] = {{41, 0.6f, 1}};
  {
    auto state = TdtDecoderState::make(2);
    auto a = argumentsFor(frames);
    a.isLastChunk = true;
    const auto h = decoderWith().decode(a, *decoder_, *joint_, state);
    EXPECT_EQ(h.ySequence, std::vector<std::int64_t>{41});
    EXPECT_EQ(h.timestamps, std::vector<std::int64_t>{9});
    EXPECT_EQ(h.tokenDurations, std::vector<std::int64_t>{1});
    // The last chunk has no successor, so no position is carried on.
    EXPECT_FALSE(state.timeJump);
  }
  // Not the last chunk but finalised: a word start ends the pass unrecorded,
  // a punctuation id (or a piece continuing a word) is recorded.
  const Vocabulary vocabulary{{41, "\u2581word"}, {7883, "."}, {42, "ing"}};
  struct Case {
    std::int64_t token;
    bool recorded;
  };
  for (const Case c : {Case{41, false}, Case{7883, true}, Case{42, true}}) {
    frames[9] = {{c.token, 0.6f, 1}};
    auto state = TdtDecoderState::make(2);
    auto a = argumentsFor(frames);
    a.finalize = true;
    // Passed by address, so the vocabulary has to outlive the decode.
    a.vocabulary = &vocabulary;
    a.punctuationTokenIds = std::set<std::int64_t>{7883};
    const auto h = decoderWith().decode(a, *decoder_, *joint_, state);
    EXPECT_EQ(h.ySequence.size(), c.recorded ? 1u : 0u) << c.token;
  }
  // Without finalising nothing past the main pass is looked at.
  frames[9] = {{41, 0.6f, 1}};
  auto state = TdtDecoderState::make(2);
  EXPECT_TRUE(decoderWith().decode(argumentsFor(frames), *decoder_, *joint_, state).ySequence.empty());
}

TEST_F(TdtDecode, PunctuationLastTokenClearsTheCachedProjection) {
  // The two ids are scripted alike, so only being punctuation can make the difference. No
  // punctuation ids are passed here, and 7883 still counts as one.
  for (std::int64_t last : {7883, 55}) {
    auto frames = blanks(6);
    frames[1] = {{last, 1, 1}};
    auto state = TdtDecoderState::make(2);
    state.lastToken = 3;
    state.predictorOutput = MultiArray({1, 640, 1}, MultiArrayDataType::float32);
    // Copying a MultiArray shares its storage, so this handle can later show whether the state
    // still holds the very same array.
    const auto cached = *state.predictorOutput;
    decoderWith().decode(argumentsFor(frames), *decoder_, *joint_, state);
    EXPECT_EQ(state.lastToken, last);
    if (last == 7883) {
      EXPECT_FALSE(state.predictorOutput);
    } else {
      ASSERT_TRUE(state.predictorOutput);
      EXPECT_TRUE(state.predictorOutput->isSameArray(cached));
    }
  }
}

TEST_F(TdtDecode, DurationBinOutsideTheBinsFails) {
  auto frames = blanks(4);
  // Bin 4 is the last one of the default bins, so 5 is the first index outside.
  frames[1] = {{5, 1, 5}};
  auto state = TdtDecoderState::make(2);
  try {
    decoderWith().decode(argumentsFor(frames), *decoder_, *joint_, state);
    FAIL() << "no error";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
    EXPECT_EQ(error.message(), "Duration bin index out of range: 5");
  }
  EXPECT_THROW(TdtDecoderV3::durationForBin(-1, {0, 1}), ASRError);
  // The result is the list's entry, not the index: bin 1 of {0, 3} lasts 3 frames.
  EXPECT_EQ(TdtDecoderV3::durationForBin(1, {0, 3}), 3);
}

TEST_F(TdtDecode, CancellationStopsTheDecode) {
  std::stop_source stop;
  // Requested before the decode begins, so the outcome does not depend on timing. The decode
  // throws instead of returning what it has so far.
  stop.request_stop();
  auto state = TdtDecoderState::make(2);
  EXPECT_THROW(decoderWith().decode(argumentsFor(tokenEveryFrame(5)), *decoder_, *joint_, state, stop.get_token()),
               platform::Cancelled);
}

TEST_F(TdtDecode, LanguageFiltersReplaceTokensFromTheTopK) {
  const Vocabulary vocabulary{{1, "\u2581\u0434\u0430"}, {2, "\u2581ja"}, {3, "\u2581oui"}, {506, "\u2581x"},
                              {575, "\u2581y"},          {4, "\u2581\u03b1"}};
  struct Case {
    Language language;
    std::int64_t token;
    std::vector<std::int64_t> ids;
    std::vector<float> logits;
    std::int64_t expected;
    float confidence;
  };
  const float softmax = 1.0f / (1.0f + std::exp(-1.0f) + 2 * std::exp(-3.0f));
  // The replacement's confidence is a softmax over all four candidates, rejected ones included. In
  // the first case, logits 3, 2, 0, 0 give about 0.368 / 1.468 = 0.25 for id 2. In the third, 575
  // ties with id 3 at logit 3 but is suppressed as well, so id 3 wins with about 0.21. A token
  // that is kept keeps its own 0.5. In the last case two ids are suppressed, one is Cyrillic and
  // one is blank, so nothing can replace the token.
  const Case cases[] = {
      // Cyrillic text in German: the best Latin candidate with its softmax.
      {Language::german, 1, {1, 2, 3, 4}, {3, 2, 0, 0}, 2, std::exp(-1.0f) / (1 + std::exp(-1.0f) + 2 * std::exp(-3.0f))},
      // A fitting token stays.
      {Language::german, 2, {1, 2, 3, 4}, {3, 2, 0, 0}, 2, 0.5f},
      // A French suppressed id: the best candidate outside the set.
      {Language::french, 506, {506, 575, 3, 2}, {4, 3, 3, 0}, 3,
       std::exp(-1.0f) / (1 + 2 * std::exp(-1.0f) + std::exp(-4.0f))},
      // French with no usable candidate keeps the token.
      {Language::french, 575, {506, 575, 1, 8192}, {1, 1, 1, 1}, 575, 0.5f},
  };
  (void)softmax;
  for (const Case& c : cases) {
    auto frames = blanks(4);
    frames[1] = {{c.token, 0.5f, 1}, {}, c.ids, c.logits};
    auto state = TdtDecoderState::make(2);
    auto a = argumentsFor(frames);
    a.language = c.language;
    a.vocabulary = &vocabulary;
    const auto h = decoderWith().decode(a, *decoder_, *topKJoint_, state);
    ASSERT_EQ(h.ySequence.size(), 1u);
    EXPECT_EQ(h.ySequence[0], c.expected);
    EXPECT_NEAR(h.tokenConfidences[0], c.confidence, 1e-6);
  }
  // Without top-K outputs a mismatching token stays.
  auto frames = blanks(4);
  frames[1] = {{1, 0.5f, 1}};
  auto state = TdtDecoderState::make(2);
  auto a = argumentsFor(frames);
  a.language = Language::german;
  a.vocabulary = &vocabulary;
  EXPECT_EQ(decoderWith().decode(a, *decoder_, *joint_, state).ySequence, std::vector<std::int64_t>{1});
}

TEST(EncoderFrameView, AxesCountsAndChecks) {
  const MultiArray timeLast({1, 1024, 188}, MultiArrayDataType::float32);
  // The declared length of 200 is more than the array holds, so count is cut to its 188 frames.
  const EncoderFrameView view(timeLast, 200, 1024);
  EXPECT_EQ(view.timeAxis, 2);
  EXPECT_EQ(view.hiddenAxis, 1);
  EXPECT_EQ(view.count, 188);
  const EncoderFrameView timeFirst(MultiArray({1, 188, 1024}, MultiArrayDataType::float32), 188, 1024);
  EXPECT_EQ(timeFirst.timeAxis, 1);
  // When both axes have the hidden size, the shape alone cannot decide, and axis 1 is taken as the
  // hidden one.
  EXPECT_EQ(EncoderFrameView(MultiArray({1, 1024, 1024}, MultiArrayDataType::float32), 10, 1024).hiddenAxis, 1);

  struct Case {
    platform::ml::Shape shape;
    MultiArrayDataType type;
    std::int64_t validLength;
    std::string message;
  };
  // Each entry breaks one rule and keeps to the others, so the message shows which check refused
  // it.
  const Case cases[] = {
      {{1024, 188}, MultiArrayDataType::float32, 10, "Invalid encoder output shape: [1024, 188]"},
      {{2, 1024, 188}, MultiArrayDataType::float32, 10, "Unsupported batch dimension: 2"},
      {{1, 512, 188}, MultiArrayDataType::float32, 10, "Encoder hidden size mismatch: [1, 512, 188], expected 1024"},
      {{1, 1024, 188}, MultiArrayDataType::float32, 0, "Encoder output has no frames"},
      {{1, 1024, 188}, MultiArrayDataType::float16, 10, "Unsupported encoder output type: float16"},
  };
  for (const Case& c : cases) {
    try {
      EncoderFrameView(MultiArray(c.shape, c.type), c.validLength, 1024);
      ADD_FAILURE() << c.message;
    } catch (const ASRError& error) {
      EXPECT_EQ(error.message(), c.message);
    }
  }

  // Frames are copied along the hidden axis whatever the layout.
  MultiArray small({1, 3, 2}, MultiArrayDataType::float32);
  // Element i holds i. With 3 channels by 2 frames, channel c of frame 1 is element 2c + 1, which
  // gives 1, 3, 5.
  for (int i = 0; i < 6; ++i) small.setValue(i, i);
  const EncoderFrameView smallView(small, 2, 3);
  float frame[3] = {};
  smallView.copyFrame(1, frame, 1);
  EXPECT_EQ(std::vector<float>(frame, frame + 3), (std::vector<float>{1, 3, 5}));
  try {
    // The array has frames 0 and 1, so index 2 is the first one refused.
    smallView.copyFrame(2, frame, 1);
    ADD_FAILURE();
  } catch (const ASRError& error) {
    EXPECT_EQ(error.message(), "Encoder frame index out of range: 2");
  }
}

TEST(TdtModelInference, PreparesDecoderStepsFromEitherLayout) {
  MultiArray rowProjection({1, 1, 640}, MultiArrayDataType::float32);
  for (int i = 0; i < 640; ++i) rowProjection.setValue(i, i);
  const auto prepared = TdtModelInference::prepareDecoderStep(rowProjection, std::nullopt);
  EXPECT_EQ(prepared.shape(), (platform::ml::Shape{1, 640, 1}));
  EXPECT_EQ(prepared.value(639), 639);
  const MultiArray columnProjection({1, 640, 1}, MultiArrayDataType::float32);
  // A destination of the right shape is written in place and returned, so a caller can reuse one
  // buffer for all steps. The earlier contents are lost: element 639 of prepared goes from 639 to
  // the 0 of the new projection.
  EXPECT_TRUE(TdtModelInference::prepareDecoderStep(columnProjection, prepared).isSameArray(prepared));
  EXPECT_EQ(prepared.value(639), 0);

  struct Case {
    platform::ml::Shape shape;
    MultiArrayDataType type;
    std::optional<platform::ml::Shape> destination;
    std::string message;
  };
  // The source is wrong in all entries but the last; there the source fits and the destination has
  // two time steps instead of one.
  const Case cases[] = {
      {{640}, MultiArrayDataType::float32, {}, "Invalid decoder projection rank: [640]"},
      {{2, 1, 640}, MultiArrayDataType::float32, {}, "Unsupported decoder batch dimension: 2"},
      {{1, 1, 640}, MultiArrayDataType::int32, {}, "Unsupported decoder projection type: int32"},
      {{1, 1, 320}, MultiArrayDataType::float32, {}, "Decoder projection hidden size mismatch: [1, 1, 320]"},
      {{1, 2, 640}, MultiArrayDataType::float32, {}, "Decoder projection time axis must be 1: [1, 2, 640]"},
      {{1, 1, 640}, MultiArrayDataType::float32, platform::ml::Shape{1, 640, 2},
       "Prepared decoder step shape mismatch: 1x640x2"},
  };
  for (const Case& c : cases) {
    std::optional<MultiArray> destination;
    if (c.destination) destination = MultiArray(*c.destination, MultiArrayDataType::float32);
    try {
      TdtModelInference::prepareDecoderStep(MultiArray(c.shape, c.type), destination);
      ADD_FAILURE() << c.message;
    } catch (const ASRError& error) {
      EXPECT_EQ(error.message(), c.message);
    }
  }
}

class JointChecks : public ::testing::Test {
 protected:
  // Runs one joint decision on frame 0 and returns the error's message, or an empty string if the
  // outputs were accepted. Only ASRError is caught, so a graph that does not load fails the test
  // with its own exception. The folder is declared before the model and therefore goes after it.
  std::string failureOf(const std::string& text, bool includeTopK) {
    auto temp = platform::PrivateTempFolder::create("joint-check-");
    Model joint = Model::load(mltest::writeModelFolder(temp.path(), "J", mltest::onnxFromText(text)));
    TdtModelInference inference;
    TdtModelInference::Buffers buffers(hidden);
    const EncoderFrameView view(MultiArray({1, hidden, 2}, MultiArrayDataType::float32), 2, hidden);
    try {
      inference.runJointDecision(view, 0, joint, buffers, includeTopK);
    } catch (const ASRError& error) {
      return error.message();
    }
    return "";
  }
  static std::string joint(const std::string& outputs, const std::string& body) {
    return "<ir_version: 8, opset_import: [\"\" : 17]>\n g (float[1, 16, 1] encoder_step, float[1, 640, 1] "
           "decoder_step) => (" +
           outputs + ") {\n" + body + "\n}";
  }
};

TEST_F(JointChecks, OutputsAreChecked) {
  // Summing over all axes with keepdims gives a [1, 1, 1] tensor, the shape the checks want, so
  // one value can feed all three outputs.
  const std::string three = R"(
    z = ReduceSum <keepdims = 1> (encoder_step)
    token_id = Cast <to = 6> (z)
    token_prob = Identity(z)
    duration = Cast <to = 6> (z))";
  const std::string outputs = "int32[1, 1, 1] token_id, float[1, 1, 1] token_prob, int32[1, 1, 1] duration";
  // Asking for the top-K outputs from a model that has neither is no error; having only one of
  // them is.
  EXPECT_EQ(failureOf(joint(outputs, three), true), "");
  EXPECT_EQ(failureOf(jointText(false, "[1, 2, 1]"), false), "Joint decision returned unexpected tensor shapes");
  EXPECT_EQ(failureOf(joint("int32[1, 1, 1] token_id, float[1, 1, 1] token_prob", R"(
    z = ReduceSum <keepdims = 1> (encoder_step)
    token_id = Cast <to = 6> (z)
    token_prob = Identity(z))"), false),
            "Joint decision output missing duration");
  EXPECT_EQ(failureOf(joint(outputs + ", int32[1, 1, 1] top_k_ids", three + "\n top_k_ids = Cast <to = 6> (z)"), true),
            "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
  // Without includeTopK the top-K outputs are not read at all.
  EXPECT_EQ(failureOf(joint(outputs + ", int32[1, 1, 1] top_k_ids", three + "\n top_k_ids = Cast <to = 6> (z)"), false),
            "");
  // Both outputs are present here, so the pair check passes and the element type of the ids is
  // what fails.
  EXPECT_EQ(failureOf(joint(outputs + ", float[1, 1, 1] top_k_ids, float[1, 1, 1] top_k_logits",
                            three + "\n top_k_ids = Identity(z)\n top_k_logits = Identity(z)"),
                      true),
            "Expected Int32 for top_k_ids, got 65568");
  // Two ids against one logit: the lists are paired by position, so unequal lengths are refused.
  EXPECT_EQ(failureOf(joint(outputs + ", int32[1, 2, 1] top_k_ids, float[1, 1, 1] top_k_logits",
                            three + "\n p = Concat <axis = 1> (z, z)\n top_k_ids = Cast <to = 6> (p)\n top_k_logits = "
                                    "Identity(z)"),
                      true),
            "Joint decision top-K length mismatch: 2 vs 1");
}

TEST(TdtDecoderState, FreshCopiedAndUpdated) {
  auto state = TdtDecoderState::make(2);
  EXPECT_EQ(state.hiddenState.shape(), (platform::ml::Shape{2, 1, 640}));
  EXPECT_EQ(state.cellState.dataType(), MultiArrayDataType::float32);
  double sum = 0;
  // 2 layers by 640 values make the 1280 elements of each array.
  for (std::int64_t i = 0; i < 1280; ++i) sum += std::abs(state.hiddenState.value(i)) + std::abs(state.cellState.value(i));
  EXPECT_EQ(sum, 0);
  EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);

  state.hiddenState.setValue(5, 2.5);
  state.lastToken = 17;
  state.timeJump = 3;
  state.predictorOutput = MultiArray({1, 640, 1}, MultiArrayDataType::float32);
  auto copy = state.deepCopy();
  EXPECT_FALSE(copy.hiddenState.isSameArray(state.hiddenState));
  EXPECT_EQ(copy.hiddenState.value(5), 2.5);
  EXPECT_EQ(copy.lastToken, 17);
  EXPECT_EQ(copy.timeJump, 3);
  // The cached projection is the one field a deep copy leaves out; the token and the time jump do
  // come along.
  EXPECT_FALSE(copy.predictorOutput);
  copy.hiddenState.setValue(5, 9);
  EXPECT_EQ(state.hiddenState.value(5), 2.5);

  const MultiArray newHidden({2, 1, 640}, MultiArrayDataType::float32);
  const auto cell = state.cellState;
  // The provider has no c_out. The update replaces just what the model returned, so the cell state
  // stays, and the new hidden array is taken over without copying its values.
  state.update(platform::ml::DictionaryFeatureProvider({{"h_out", newHidden}}));
  EXPECT_TRUE(state.hiddenState.isSameArray(newHidden));
  EXPECT_TRUE(state.cellState.isSameArray(cell));
}

TEST(SequenceMatch, OverlapsAndDuplicateRuns) {
  auto timed = [](std::vector<std::int64_t> ids, std::vector<std::int64_t> frames = {}) {
    std::vector<TimedToken> out;
    // A frame of -1 means the time is unknown, and such a token matches by id alone.
    for (std::size_t i = 0; i < ids.size(); ++i) out.push_back({ids[i], frames.empty() ? -1 : frames[i]});
    return out;
  };
  using Match = SequenceMatch::Match;
  // A match gives the start in the previous list, the start in the new list and the length: 6, 7
  // begins at index 1 of the first and index 0 of the second.
  EXPECT_EQ(SequenceMatch::findSuffixPrefixOverlap(timed({5, 6, 7}, {1, 2, 3}), timed({6, 7, 8}, {2, 3, 4}), 12, 10),
            (Match{1, 0, 2}));
  // Only 7 is shared, and a single token is too little for an overlap.
  EXPECT_FALSE(SequenceMatch::findSuffixPrefixOverlap(timed({5, 6, 7}), timed({7, 8}), 12, 10));
  // Frames 11 apart do not match with tolerance 10; an unknown frame matches.
  EXPECT_FALSE(SequenceMatch::findSuffixPrefixOverlap(timed({6, 7}, {0, 1}), timed({6, 7}, {11, 12}), 12, 10));
  // The second pair lies at frames 1 and 11, exactly 10 apart, which the tolerance still allows.
  EXPECT_EQ(SequenceMatch::findSuffixPrefixOverlap(timed({6, 7}, {0, 1}), timed({6, 7}, {-1, 11}), 12, 10),
            (Match{0, 0, 2}));
  EXPECT_FALSE(SequenceMatch::findSuffixPrefixOverlap(timed({6}), timed({6, 7}), 12, 10));

  const auto previous = timed({1, 2, 4, 5, 6, 9});
  const auto next = timed({7, 8, 3, 4, 5, 6, 10});
  // The previous list ends in 9 and the new one starts with 7, so no suffix meets a prefix. The
  // shared 4, 5, 6 in the middle is for the contiguous search to find.
  EXPECT_FALSE(SequenceMatch::findSuffixPrefixOverlap(previous, next, 12, 10));
  EXPECT_EQ(SequenceMatch::findLongestContiguousMatch(previous, next, 6, 20, 10), (Match{2, 3, 3}));
  // The new start must lie below the boundary limit.
  EXPECT_FALSE(SequenceMatch::findLongestContiguousMatch(previous, next, 6, 3, 10));
  // Only the last `depth` previous tokens are searched.
  EXPECT_EQ(SequenceMatch::findLongestContiguousMatch(previous, next, 3, 20, 10), (Match{3, 4, 2}));
  // The earliest previous start wins among equal lengths, then the earliest new start.
  EXPECT_EQ(SequenceMatch::findLongestContiguousMatch(timed({1, 2, 1, 2}), timed({1, 2, 1, 2}), 2, 20, 10),
            (Match{2, 0, 2}));
}

}  // namespace
