// The RNN-T decoder on tiny graphs through the runtime. Each encoder frame
// carries three candidate tokens in its first channels; the joint gives the
// first, the second after the first, the third after the second, so one
// frame can script any run of tokens, blanks and the end token. The
// prediction network's h counts adopted steps and c sums their tokens.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Dezerezizi/Streaming/RnntDecoder.h"
#include "Dezerezizi/tests/Streaming/StreamingTestSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/ml/testing/ModelFolderWriter.h"

using namespace dezerezizi;
using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
namespace mltest = platform::ml::test;

namespace {

// The graph texts spell this out as float[1, 8, 1], so both have to change together. The joint
// reads channels 0 to 2 of the eight.
constexpr std::int64_t width = 8;
// The choice graph repeats this value as 1026.0; if the two differed, an unused second candidate
// would be taken for a token.
constexpr std::int32_t blank = 1026;
// The graphs give this id no special treatment. It comes out of the joint like any other token,
// and ending the utterance is left to the decoder under test.
constexpr std::int32_t eou = 1024;

// "decoder" of [1, 640, 1] holding the fed token; [1, 640, 2] with -1 in
// step 0 and the token in step 1; or [1, 640].
std::string decoderText(const std::string& shape) {
  // Both states start at zero and change as whole tensors, so a test can count steps from one
  // element. Feeding 1026 and then 5 gives h = 2 and c = 1031.
  std::string body = R"(
    fed = Cast <to = 1> (targets)
    one = Constant <value_float = 1.0> ()
    h_out = Add(h_in, one)
    c_out = Add(c_in, fed)
  )";
  // The shape is compared as text, spaces included, and any string other than the two tested here
  // takes the flat branch. The fed token is spread over all 640 features, of which the joint reads
  // the first.
  if (shape == "[1, 640, 1]") {
    body += R"(
      s = Constant <value_ints = [1, 640, 1]> ()
      r = Constant <value_ints = [1, 1, 1]> ()
      t = Reshape(fed, r)
      decoder = Expand(t, s)
    )";
  } else if (shape == "[1, 640, 2]") {
    // The -1 in step 0 equals no candidate, so a decoder that passed on the wrong step would show
    // up in the decoded tokens.
    body += R"(
      s = Constant <value_ints = [1, 640, 1]> ()
      r = Constant <value_ints = [1, 1, 1]> ()
      t = Reshape(fed, r)
      late = Expand(t, s)
      minus = Constant <value_float = -1.0> ()
      early = Expand(minus, s)
      decoder = Concat <axis = 2> (early, late)
    )";
  } else {
    body += R"(
      s = Constant <value_ints = [1, 640]> ()
      r = Constant <value_ints = [1, 1]> ()
      t = Reshape(fed, r)
      decoder = Expand(t, s)
    )";
  }
  // No node reads target_length; it is declared so that the graph accepts the input. The shape
  // goes into the signature as well, where it has to agree with what the chosen branch builds.
  return "<ir_version: 8, opset_import: [\"\" : 17]>\n g (int32[1, 1] targets, int32[1] target_length, "
         "float[1, 1, 640] h_in, float[1, 1, 640] c_in) => (float" +
         shape + " decoder, float[1, 1, 640] h_out, float[1, 1, 640] c_out) {" + body + "}";
}

// With candidates 5, 6, 7 and last = 1026 the result is 5; with last = 5 it is 6; with last = 6 it
// is 7. secondIsToken matters for a frame like 5, blank, blank: last = 1026 equals the second
// candidate there, and without the guard the third would be chosen and 5 lost. A frame whose first
// candidate equals the last token counts that candidate as already said.
const std::string choice = R"(
    axis = Constant <value_ints = [1]> ()
    i0 = Constant <value_ints = [0]> ()
    i1 = Constant <value_ints = [1]> ()
    i2 = Constant <value_ints = [2]> ()
    i3 = Constant <value_ints = [3]> ()
    t1 = Slice(encoder_step, i0, i1, axis)
    t2 = Slice(encoder_step, i1, i2, axis)
    t3 = Slice(encoder_step, i2, i3, axis)
    blankId = Constant <value_float = 1026.0> ()
    secondIsBlank = Equal(t2, blankId)
    secondSaid = Equal(last, t2)
    secondIsToken = Not(secondIsBlank)
    afterSecond = And(secondSaid, secondIsToken)
    afterFirst = Equal(last, t1)
    inner = Where(afterFirst, t2, t1)
    chosen = Where(afterSecond, t3, inner)
    token_id = Cast <to = 6> (chosen)
)";

// The joint learns the last token from feature 0 of the prediction network's output, so a step fed
// with the wrong token or slice shows in its choice.
std::string jointText(const std::string& decoderShape) {
  std::string last = R"(
    c0 = Constant <value_ints = [0]> ()
    c1 = Constant <value_ints = [1]> ()
  )";
  // c1 serves twice, as the end of the slice and as its axis. The flat output yields [1, 1] and
  // needs the reshape to compare with the [1, 1, 1] candidates; the other shape has three
  // dimensions already.
  last += decoderShape == "[1, 640]" ? R"(
    flat = Slice(decoder_step, c0, c1, c1)
    r = Constant <value_ints = [1, 1, 1]> ()
    last = Reshape(flat, r)
  )"
                                     : "last = Slice(decoder_step, c0, c1, c1)\n";
  return "<ir_version: 8, opset_import: [\"\" : 17]>\n g (float[1, 8, 1] encoder_step, float" + decoderShape +
         " decoder_step) => (int32[1, 1, 1] token_id) {" + last + choice + "}";
}

// The fused network; `drop` leaves one output out (named otherwise).
std::string fusedText(const std::string& drop = {}) {
  // The new name goes to the declared output and to the node that produces it, so the graph stays
  // valid and just lacks the expected name. Dropping h_out, for instance, gives h_out_unused.
  const auto name = [&](const std::string& output) { return output == drop ? output + "_unused" : output; };
  return "<ir_version: 8, opset_import: [\"\" : 17]>\n g (int32[1, 1] targets, float[1, 1, 640] h_in, "
         "float[1, 1, 640] c_in, float[1, 8, 1] encoder_step) => (int32[1, 1, 1] " +
         name("token_id") + ", float[1, 1, 640] " + name("h_out") + ", float[1, 1, 640] " + name("c_out") + R"() {
    fed = Cast <to = 1> (targets)
    r = Constant <value_ints = [1, 1, 1]> ()
    last = Reshape(fed, r)
    one = Constant <value_float = 1.0> ()
    )" + name("h_out") + R"( = Add(h_in, one)
    )" + name("c_out") + " = Add(c_in, fed)\n" +
         [&] {
           // The shared text is constant, so a copy is edited. The 11 is the length of "token_id =
           // " and has to follow any change to that search text.
           std::string body = choice;
           return body.replace(body.find("token_id = "), 11, name("token_id") + " = ");
         }() +
         "}";
}

// Unnamed candidates stay blank, so {17} scripts one token followed by a blank, and {5, 6} two
// tokens.
struct Frame {
  std::int32_t first = blank;
  std::int32_t second = blank;
  std::int32_t third = blank;
};

class RnntDecode : public ::testing::Test {
 protected:
  // The graphs are written and loaded once for the suite. The tests share these models and build
  // their own RnntDecoder, which holds the state that decoding changes.
  static void SetUpTestSuite() {
    temp_ = std::make_unique<platform::PrivateTempFolder>(platform::PrivateTempFolder::create("rnnt-test-"));
    const auto load = [](const std::string& name, const std::string& text) {
      return std::make_shared<Model>(Model::load(mltest::writeModelFolder(temp_->path(), name, mltest::onnxFromText(text))));
    };
    decoder_ = load("Decoder", decoderText("[1, 640, 1]"));
    decoderTwoSteps_ = load("DecoderTwoSteps", decoderText("[1, 640, 2]"));
    decoderFlat_ = load("DecoderFlat", decoderText("[1, 640]"));
    joint_ = load("Joint", jointText("[1, 640, 1]"));
    jointFlat_ = load("JointFlat", jointText("[1, 640]"));
    fused_ = load("Fused", fusedText());
    // Keyed by the output left out, which is also the name the error has to report.
    for (const char* drop : {"token_id", "h_out", "c_out"}) fusedWithout_[drop] = load(std::string("Fused_") + drop, fusedText(drop));
  }
  static void TearDownTestSuite() {
    // The models are let go before the temporary folder their files were written to.
    decoder_.reset();
    decoderTwoSteps_.reset();
    decoderFlat_.reset();
    joint_.reset();
    jointFlat_.reset();
    fused_.reset();
    fusedWithout_.clear();
    temp_.reset();
  }

  // Packs the frames densely as [1, 8, T], where channel k of frame f sits at k * T + f. For {17},
  // {18} the memory begins 17, 18, 1026, 1026. Channels 3 to 7 are not written, as no graph reads
  // them.
  static MultiArray output(const std::vector<Frame>& frames) {
    const auto t = static_cast<std::int64_t>(frames.size());
    MultiArray out({1, width, t}, MultiArrayDataType::float32);
    float* p = out.data<float>();
    for (std::int64_t f = 0; f < t; ++f) {
      const Frame& frame = frames[static_cast<std::size_t>(f)];
      p[0 * t + f] = static_cast<float>(frame.first);
      p[1 * t + f] = static_cast<float>(frame.second);
      p[2 * t + f] = static_cast<float>(frame.third);
    }
    return out;
  }

  static RnntDecoder separate() { return RnntDecoder(*decoder_, *joint_); }
  // The separate models are passed here too; the call log shows that the fused one does the work.
  static RnntDecoder fused() { return RnntDecoder(*decoder_, *joint_, *fused_); }

  // Counts the model calls of a decoder.
  static std::shared_ptr<std::vector<std::string>> record(RnntDecoder& decoder) {
    // The list is shared because the hook inside the decoder and the test both use it. Each name
    // is copied into a string, as a string_view does not own its characters.
    auto calls = std::make_shared<std::vector<std::string>>();
    decoder.setPredictionHook(
        [calls](std::string_view model, const platform::ml::FeatureProvider&) { calls->emplace_back(model); });
    return calls;
  }

  // One element stands for all 640, since the graphs add the same number to every one.
  static double h(const RnntDecoder& d) { return d.hState().value(std::int64_t{0}); }
  static double c(const RnntDecoder& d) { return d.cState().value(std::int64_t{0}); }

  static inline std::unique_ptr<platform::PrivateTempFolder> temp_;
  static inline std::shared_ptr<Model> decoder_, decoderTwoSteps_, decoderFlat_, joint_, jointFlat_, fused_;
  static inline std::map<std::string, std::shared_ptr<Model>> fusedWithout_;
};

TEST_F(RnntDecode, StartsFromTheFixedValues) {
  const RnntDecoder decoder = separate();
  // The first step feeds the blank, so the last token starts as the blank id. The numbers are
  // written out here to pin the values that the scripted graphs rely on.
  EXPECT_EQ(decoder.lastToken(), 1026);
  EXPECT_EQ(decoder.blankId(), 1026);
  EXPECT_EQ(decoder.eouId(), 1024);
  // This limit is the reason a third candidate on one frame is not emitted in the cases below.
  EXPECT_EQ(decoder.maxSymbolsPerStep(), 2);
  EXPECT_EQ(decoder.hiddenSize(), 640);
  EXPECT_EQ(decoder.layers(), 1);
  EXPECT_EQ(decoder.hState().shape(), (platform::ml::Shape{1, 1, 640}));
  EXPECT_EQ(decoder.cState().dataType(), MultiArrayDataType::float32);
}

TEST_F(RnntDecode, EmptyRangesRunNoModel) {
  RnntDecoder decoder = separate();
  auto calls = record(decoder);
  const MultiArray frames = output({{17}, {18}});
  // Of the two frames, these ranges take none: an empty one at 0, one starting at the count, one
  // starting past it, and an empty one in the middle.
  for (const auto& [start, end] : std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>{
           {0, 0}, {2, std::nullopt}, {5, 9}, {1, 1}}) {
    EXPECT_EQ(decoder.decode(frames, start, end), DecodeResult{}) << start;
  }
  EXPECT_TRUE(calls->empty());
  // A negative start is an error even though the end is valid; it is not clamped to 0.
  EXPECT_THROW(decoder.decode(frames, -1, 2), std::invalid_argument);
}

TEST_F(RnntDecode, DecodesFramesWithTheirIndices) {
  // A DecodeResult lists the tokens, the frame index of each token and whether the end token was
  // met.
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    std::int64_t start;
    std::optional<std::int64_t> end;
    DecodeResult result;
    std::int32_t lastToken;
    double emitted;  // h: adopted steps
  };
  // In the third case frame 0 stops after 5 and 6, and frame 1 goes on from last token 6 to 9,
  // giving h = 3. In the last case the index of 22 is 1, counted from the beginning of the array
  // and not from the start frame.
  const Case cases[] = {
      {"a blank frame changes nothing", {{blank}, {17}}, 0, std::nullopt, {{17}, {1}, false}, 17, 1},
      {"two tokens on one frame", {{5, 6}}, 0, std::nullopt, {{5, 6}, {0, 0}, false}, 6, 2},
      {"the third token is cut", {{5, 6, 7}, {9}}, 0, std::nullopt, {{5, 6, 9}, {0, 0, 1}, false}, 9, 3},
      {"a token then the end", {{17, eou}, {30}}, 0, std::nullopt, {{17}, {0}, true}, 17, 1},
      {"the end on an early frame stops the call", {{blank}, {eou}, {40}, {41}}, 0, std::nullopt, {{}, {}, true}, blank, 0},
      {"the end frame past endFrame", {{21}, {22}, {eou}}, 0, 2, {{21, 22}, {0, 1}, false}, 22, 2},
      {"endFrame beyond the frames", {{21}, {22}}, 1, 40, {{22}, {1}, false}, 22, 1},
  };
  // The loop variable hides the fixture's c() function, so of the two states just h can be asked
  // for in here.
  for (const Case& c : cases) {
    RnntDecoder decoder = separate();
    EXPECT_EQ(decoder.decode(output(c.frames), c.start, c.end), c.result) << c.name;
    EXPECT_EQ(decoder.lastToken(), c.lastToken) << c.name;
    EXPECT_EQ(h(decoder), c.emitted) << c.name;
  }
}

TEST_F(RnntDecode, TheEndTokenLeavesTheStateOfTheTokenBefore) {
  for (const bool useFused : {false, true}) {
    RnntDecoder decoder = useFused ? fused() : separate();
    auto calls = record(decoder);
    // The first step feeds 1026, yields 17 and is adopted, leaving h = 1 and c = 1026. The second
    // feeds 17 and yields the end token; its states, h = 2 and c = 1043, are thrown away.
    const DecodeResult result = decoder.decode(output({{17, eou}, {30}}), 0);
    EXPECT_EQ(result, (DecodeResult{{17}, {0}, true}));
    EXPECT_EQ(decoder.lastToken(), 17);
    EXPECT_EQ(h(decoder), 1);
    EXPECT_EQ(c(decoder), 1026);  // the state after feeding the blank, not after 17
    // Two steps on frame 0; frame 1 is never decoded.
    EXPECT_EQ(calls->size(), useFused ? 2u : 4u);
  }
}

TEST_F(RnntDecode, TheStateCarriesOverCallsAndResets) {
  RnntDecoder decoder = separate();
  // This emits 5 and then meets a blank. The blank step is not adopted, so h stands at 1.
  decoder.decode(output({{5}}), 0);
  // 5 is now the last token: the frame's first candidate reads as said.
  EXPECT_EQ(decoder.decode(output({{5, 6}}), 0), (DecodeResult{{6}, {0}, false}));
  // One adopted step from each call; a reset between calls would leave 1.
  EXPECT_EQ(h(decoder), 2);
  decoder.reset();
  EXPECT_EQ(decoder.lastToken(), 1026);
  EXPECT_EQ(h(decoder), 0);
  EXPECT_EQ(c(decoder), 0);
  // The same frame gives both tokens again, because after the reset the last token is the blank
  // and no longer 5.
  EXPECT_EQ(decoder.decode(output({{5, 6}}), 0), (DecodeResult{{5, 6}, {0, 0}, false}));
}

TEST_F(RnntDecode, FusedAndSeparateDecodeAlike) {
  // Covers a leading blank, the limit of two, a candidate already said and frames after the end.
  // Both decoders should emit 5 and 6 on frame 1, 8 on frame 2 and 9 on frame 4, then stop at
  // frame 5 without reaching the 3.
  const std::vector<Frame> frames = {{blank}, {5, 6, 7}, {8}, {blank}, {8, 9}, {eou}, {3}};
  RnntDecoder a = separate();
  RnntDecoder b = fused();
  auto separateCalls = record(a);
  auto fusedCalls = record(b);
  EXPECT_EQ(a.decode(output(frames), 0), b.decode(output(frames), 0));
  EXPECT_EQ(a.lastToken(), b.lastToken());
  EXPECT_EQ(h(a), h(b));
  EXPECT_EQ(c(a), c(b));
  // One call per step fused, two otherwise.
  EXPECT_EQ(separateCalls->size(), 2 * fusedCalls->size());
  for (const auto& name : *fusedCalls) EXPECT_EQ(name, "decoder_joint_decision_fused");
}

TEST_F(RnntDecode, AStridedEncoderOutputDecodesLikeADenseOne) {
  // [1, 8, T] over memory laid out as [1, T, 8].
  const std::vector<Frame> frames = {{11}, {blank}, {12, 13}, {14}};
  const auto t = static_cast<std::int64_t>(frames.size());
  std::vector<float> memory(static_cast<std::size_t>(t * width), 0.0f);
  for (std::int64_t f = 0; f < t; ++f) {
    memory[static_cast<std::size_t>(f * width + 0)] = static_cast<float>(frames[static_cast<std::size_t>(f)].first);
    memory[static_cast<std::size_t>(f * width + 1)] = static_cast<float>(frames[static_cast<std::size_t>(f)].second);
    memory[static_cast<std::size_t>(f * width + 2)] = static_cast<float>(frames[static_cast<std::size_t>(f)].third);
  }
  // The strides put channel k of frame f at f * 8 + k, so neighbouring channels lie next to each
  // other and frames are 8 apart. Code that assumed the dense order would mix channels with
  // frames.
  const MultiArray strided(memory.data(), {1, width, t}, MultiArrayDataType::float32, {t * width, 1, width});
  // Were this layout contiguous, the comparison below would pass without exercising the strides.
  ASSERT_FALSE(strided.isContiguous());
  RnntDecoder a = separate();
  RnntDecoder b = separate();
  EXPECT_EQ(a.decode(strided, 0), b.decode(output(frames), 0));
  // The decoder goes on from last token 14, which matches none of the candidates here. Frame 1 is
  // blank, and the index 2 of both tokens is again absolute.
  EXPECT_EQ(a.decode(strided, 1, 3), (DecodeResult{{12, 13}, {2, 2}, false}));
}

TEST_F(RnntDecode, TheJointTakesThePredictionNetworksLastStep) {
  // With two steps the joint sees the token (step 1); step 0 (-1) would
  // make the frame's first candidate be taken again and again.
  struct Case {
    std::shared_ptr<Model> decoder;
    std::shared_ptr<Model> joint;
  };
  // The three pairs cover the output shapes of the prediction network; the flat one needs the
  // joint that accepts [1, 640].
  for (const Case& c : {Case{decoderTwoSteps_, joint_}, Case{decoder_, joint_}, Case{decoderFlat_, jointFlat_}}) {
    RnntDecoder decoder(*c.decoder, *c.joint);
    // After 5 and 6 on frame 0, the 6 that opens frame 1 reads as said and 7 follows. That works
    // only if the joint sees the token fed last.
    EXPECT_EQ(decoder.decode(output({{5, 6}, {6, 7}}), 0), (DecodeResult{{5, 6, 7}, {0, 0, 1}, false}));
  }
}

TEST_F(RnntDecode, AMissingOutputIsNamed) {
  for (const char* name : {"token_id", "h_out", "c_out"}) {
    RnntDecoder decoder(*decoder_, *joint_, *fusedWithout_.at(name));
    try {
      decoder.decode(output({{5}}), 0);
      // Reached when decode returns normally, which would otherwise let the test pass without
      // checking anything.
      ADD_FAILURE() << name;
    } catch (const RnntDecoderError& error) {
      EXPECT_EQ(error.kind(), RnntDecoderError::Kind::missingOutput);
      EXPECT_EQ(error.name(), name);
      EXPECT_EQ(std::string(error.what()), std::string("RNNT decoder missing expected output: ") + name);
    }
    // The failed step adopts nothing. With h_out or c_out missing the token itself was available,
    // yet the last token is still the blank.
    EXPECT_EQ(decoder.lastToken(), 1026);
  }
}

TEST_F(RnntDecode, TheGeneratedPacksLackingAnOutputFailByName) {
  // The broken folders of the end-of-utterance generator.
  struct Case {
    const char* folder;
    const char* model;
    const char* name;
  };
  for (const Case& c : {Case{"decoder-no-decoder", "decoder.mlmodelc", "decoder"},
                        Case{"decoder-no-h_out", "decoder.mlmodelc", "h_out"},
                        Case{"decoder-no-c_out", "decoder.mlmodelc", "c_out"},
                        Case{"joint-no-token_id", "joint_decision.mlmodelc", "token_id"},
                        Case{"fused-no-token_id", "decoder_joint_decision_fused.mlmodelc", "token_id"},
                        Case{"fused-no-h_out", "decoder_joint_decision_fused.mlmodelc", "h_out"},
                        Case{"fused-no-c_out", "decoder_joint_decision_fused.mlmodelc", "c_out"}}) {
    const auto folder = dezerezizi::testing::brokenEouFolder(c.folder);
    // The separate models are loaded for the fused cases as well, since the constructor needs
    // them.
    const Model decoderModel = Model::load(folder / "decoder.mlmodelc");
    const Model jointModel = Model::load(folder / "joint_decision.mlmodelc");
    std::optional<Model> fusedModel;
    // For the other cases the fused model stays empty and the decoder runs the separate pair,
    // which contains the broken model. The prefix tells the fused file from decoder.mlmodelc.
    if (std::string(c.model).starts_with("decoder_joint")) fusedModel = Model::load(folder / c.model);
    RnntDecoder decoder(decoderModel, jointModel, fusedModel);
    // These packs take 512 channels, unlike the 8 of the graphs above. With one frame, element 1
    // is channel 1.
    MultiArray frame({1, 512, 1}, MultiArrayDataType::float32);
    frame.data<float>()[1] = 1;  // the onset of symbol 1
    try {
      decoder.decode(frame, 0);
      ADD_FAILURE() << c.folder;
    } catch (const RnntDecoderError& error) {
      EXPECT_EQ(error.name(), c.name) << c.folder;
    }
  }
}

}  // namespace
