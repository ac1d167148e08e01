// The unified greedy transducer decoder over scripted decoder and joint
// models: the stored state and its invariant, the symbol cap, split ranges,
// the optional probability, strided encoder outputs, and every failure
// leaving the state as it was; then the broken packs' decoder and joint.
#include <gtest/gtest.h>

#include <memory>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Unified/UnifiedRnntDecoder.h"
#include "Dezerezizi/tests/Unified/UnifiedTestSupport.h"
#include "platform/ml/Errors/ModelError.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"
#include "platform/ml/testing/FunctionModel.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace ml = platform::ml;
using ml::MultiArray;
using ml::MultiArrayDataType;

namespace {

// The token fed when nothing has been decoded yet, and the joint's answer for "nothing more in
// this frame".
constexpr std::int64_t blankToken = 1024;
// Width of the scripted encoder's frames. The joint double looks at element 0; the others are
// there to show up stride mistakes.
constexpr std::int64_t channels = 4;

// What one decoder run was given: the token and the first two values of h_in. With equality
// defaulted, whole call lists can be compared at once.
struct DecoderCall {
  std::int32_t token;
  float h0;
  float h1;
  bool operator==(const DecoderCall&) const = default;
};

// Held through a shared pointer, because the model doubles carry their own copies of it while the
// test reads the counts from outside.
struct Recording {
  std::vector<DecoderCall> decoderCalls;
  int jointCalls = 0;
};

// The decoder carries the fed token in h[0], counts its runs in h[1] and
// writes [token, h_in[0], 0 ...]; `omit` leaves one output out.
ml::Model decoderDouble(std::shared_ptr<Recording> recording, std::string omit = "") {
  ml::ModelDescription d;
  // Two layers of 640 values for a batch of one, 1280 floats in each of the two states.
  const ml::Shape state{2, 1, 640};
  d.inputDescriptionsByName.emplace("targets", ml::test::featureOf("targets", MultiArrayDataType::int32, {1, 1}));
  d.inputDescriptionsByName.emplace("target_length",
                                    ml::test::featureOf("target_length", MultiArrayDataType::int32, {1}));
  d.inputDescriptionsByName.emplace("h_in", ml::test::featureOf("h_in", MultiArrayDataType::float32, state));
  d.inputDescriptionsByName.emplace("c_in", ml::test::featureOf("c_in", MultiArrayDataType::float32, state));
  // Everything is captured by value, so the model can outlive this function; the recording stays
  // shared, as the copied pointer still refers to the same object.
  return ml::test::functionModel(d, [=](const ml::FeatureProvider& in, const ml::test::StateBuffers&) {
    const std::int32_t token = in.featureValue("targets")->multiArrayValue().data<std::int32_t>()[0];
    EXPECT_EQ(in.featureValue("target_length")->multiArrayValue().data<std::int32_t>()[0], 1);
    // The feature value is kept in a variable of its own so that the reference h, taken from
    // inside it, stays valid for the lines below.
    const auto hValue = in.featureValue("h_in");
    const MultiArray& h = hValue->multiArrayValue();
    recording->decoderCalls.push_back({token, h.data<float>()[0], h.data<float>()[1]});
    MultiArray out({1, 640, 1}, MultiArrayDataType::float32), hOut(state, MultiArrayDataType::float32),
        cOut(state, MultiArrayDataType::float32);
    // Element 0 tells the joint double which token was fed last, and that is how its rule can
    // depend on the decoder's output.
    out.data<float>()[0] = static_cast<float>(token);
    out.data<float>()[1] = h.data<float>()[0];
    hOut.data<float>()[0] = static_cast<float>(token);
    hOut.data<float>()[1] = h.data<float>()[1] + 1;
    // Twice the token, so that a mix-up of the h and c states shows in the numbers: after feeding
    // 7, h[0] is 7 and c[0] is 14.
    cOut.data<float>()[0] = static_cast<float>(2 * token);
    ml::DictionaryFeatureProvider::Dictionary outputs{{"decoder", out}, {"h_out", hOut}, {"c_out", cOut}};
    outputs.erase(omit);
    return ml::DictionaryFeatureProvider(outputs);
  });
}

// The frame's value v (element 0 of the encoder step) is its token, the
// blank for 0 or when the last token is v; `rule` may say otherwise.
using Rule = std::function<std::int32_t(std::int32_t v, std::int32_t last)>;

// Blank on a repeat is what ends a frame. For v = 7 after the blank the first run gives 7; the
// token is fed back, the second run sees 7 as the last token and gives blank. A following frame
// that also holds 7 is swallowed in the same way.
std::int32_t repeatIsBlank(std::int32_t v, std::int32_t last) {
  return v == 0 || v == last ? static_cast<std::int32_t>(blankToken) : v;
}

// The defaults describe a well-formed joint. Tests change one field at a time to get a missing
// probability, a misnamed token output or one of the wrong type.
struct JointOptions {
  Rule rule = repeatIsBlank;
  bool probability = true;
  std::string tokenName = "token_id";
  MultiArrayDataType tokenType = MultiArrayDataType::int32;
};

ml::Model jointDouble(std::shared_ptr<Recording> recording, JointOptions options = {}) {
  ml::ModelDescription d;
  d.inputDescriptionsByName.emplace(
      "encoder_step", ml::test::featureOf("encoder_step", MultiArrayDataType::float32, {1, channels, 1}));
  d.inputDescriptionsByName.emplace("decoder_step",
                                    ml::test::featureOf("decoder_step", MultiArrayDataType::float32, {1, 640, 1}));
  return ml::test::functionModel(d, [=](const ml::FeatureProvider& in, const ml::test::StateBuffers&) {
    ++recording->jointCalls;
    const auto v = static_cast<std::int32_t>(in.featureValue("encoder_step")->multiArrayValue().data<float>()[0]);
    const auto last = static_cast<std::int32_t>(in.featureValue("decoder_step")->multiArrayValue().data<float>()[0]);
    const std::int32_t token = options.rule(v, last);
    MultiArray id({1, 1, 1}, options.tokenType);
    // The array is written through the type it was created with, so the float variant holds a
    // proper value and the decoder has the type alone to object to.
    if (options.tokenType == MultiArrayDataType::int32) id.data<std::int32_t>()[0] = token;
    else id.data<float>()[0] = static_cast<float>(token);
    MultiArray prob({1, 1, 1}, MultiArrayDataType::float32);
    prob.data<float>()[0] = static_cast<float>(v) / 16.0f;  // exact in binary
    ml::DictionaryFeatureProvider::Dictionary outputs{{options.tokenName, id}};
    if (options.probability) outputs.emplace("token_prob", prob);
    return ml::DictionaryFeatureProvider(outputs);
  });
}

// Only the cap on symbols per frame varies between tests. The 2 and the 640 have to agree with the
// state shape the decoder double declares.
UnifiedConfig configWithCap(std::int64_t cap) {
  return UnifiedConfig::make(70, 13, 13, 16000, 1280, 128, 2, 640, std::nullopt, cap, true,
                             UnifiedModelFamily::parakeetEnglish());
}

// Encoder output [1, 4, T] whose frame t holds values[t] in channel 0.
MultiArray encoderOf(const std::vector<int>& values) {
  MultiArray out({1, channels, static_cast<std::int64_t>(values.size())}, MultiArrayDataType::float32);
  // Channel 0 fills the first T elements of a [1, 4, T] array, so the index t alone addresses
  // frame t there; the other three channels are left as created.
  for (std::size_t t = 0; t < values.size(); ++t) out.data<float>()[t] = static_cast<float>(values[t]);
  return out;
}

using Emitted = UnifiedRnntDecoder::Emission;

// The recording is declared before the decoder because members are initialised in that order and
// the doubles are built from it.
struct Fixture {
  std::shared_ptr<Recording> recording = std::make_shared<Recording>();
  UnifiedRnntDecoder decoder;
  explicit Fixture(std::int64_t cap = 10, JointOptions joint = {}, std::string omit = "")
      : decoder(decoderDouble(recording, omit), jointDouble(recording, std::move(joint)), configWithCap(cap)) {}
};

// Copies the elements in storage order from the first one on, so it suits arrays without gaps and
// not the strided one below.
std::vector<float> values(const MultiArray& array) {
  return {array.data<float>(), array.data<float>() + array.count()};
}

TEST(UnifiedRnntDecoder, StartsFromTheBlankAndZeroStates) {
  Fixture f;
  EXPECT_EQ(f.decoder.lastToken(), blankToken);
  EXPECT_EQ(f.decoder.hState().shape(), (ml::Shape{2, 1, 640}));
  EXPECT_EQ(f.decoder.hState().dataType(), MultiArrayDataType::float32);
  EXPECT_EQ(values(f.decoder.hState()), std::vector<float>(1280, 0.0f));
  EXPECT_EQ(values(f.decoder.cState()), std::vector<float>(1280, 0.0f));
  // An empty range still runs the decoder once and changes nothing.
  EXPECT_TRUE(f.decoder.decode(encoderOf({5, 6}), 1, 1, 0).empty());
  // The decoder's output is not kept between calls, so each decode() starts by running it on the
  // last token and the stored states. For a fresh decoder that means the blank and zeros.
  EXPECT_EQ(f.recording->decoderCalls, (std::vector<DecoderCall>{{1024, 0, 0}}));
  EXPECT_EQ(f.recording->jointCalls, 0);
}

TEST(UnifiedRnntDecoder, KeepsTheStateBeforeTheLastTokenAndTheStateAcrossBlanks) {
  Fixture f;
  // Frames 0 to 4 are read and 100 is added to the frame numbers that come out, so the 7 of frame
  // 1 is reported at 101 and the 9 of frame 4 at 104. Frame 2 repeats the 7 and yields nothing.
  const auto emissions = f.decoder.decode(encoderOf({0, 7, 7, 0, 9}), 0, 5, 100);
  EXPECT_EQ(emissions, (std::vector<Emitted>{{7, 101, 7 / 16.0f}, {9, 104, 9 / 16.0f}}));
  // The invariant: (last token, states) reproduce the current output, so the
  // states are those from before 9 was fed.
  EXPECT_EQ(f.decoder.lastToken(), 9);
  // Feeding the blank leaves h = (1024, 1), feeding 7 leaves (7, 2) and feeding 9 would give (9,
  // 3). The stored pair is the middle one, because 9 will be fed again at the start of the next
  // call.
  EXPECT_EQ(f.decoder.hState().data<float>()[0], 7.0f);
  EXPECT_EQ(f.decoder.hState().data<float>()[1], 2.0f);
  EXPECT_EQ(f.decoder.cState().data<float>()[0], 14.0f);
  // One decoder run per token plus one per call; one joint run per token
  // plus one per frame that ends in blank.
  EXPECT_EQ(f.recording->decoderCalls.size(), 3u);
  // Frames 0, 2 and 3 take one run each, all blank. Frames 1 and 4 take two each, the token and
  // then the blank: 3 + 4 = 7.
  EXPECT_EQ(f.recording->jointCalls, 7);

  // All-blank frames: the decoder runs once, the state stays.
  const MultiArray h = f.decoder.hState();
  const auto hValues = values(h);
  const auto cValues = values(f.decoder.cState());
  // Here 9 is still the last token, so the frames that hold it count as repeats and all four are
  // blank.
  EXPECT_TRUE(f.decoder.decode(encoderOf({0, 9, 0, 9}), 0, 4, 0).empty());
  EXPECT_EQ(f.decoder.lastToken(), 9);
  EXPECT_EQ(values(f.decoder.hState()), hValues);
  EXPECT_EQ(values(f.decoder.cState()), cValues);
  // The stored token and the state from before it are fed once more. Had the state from after 9
  // been stored, this call would show h = (9, 3) and the token would have been counted twice.
  EXPECT_EQ(f.recording->decoderCalls.back(), (DecoderCall{9, 7, 2}));
  EXPECT_EQ(f.recording->decoderCalls.size(), 4u);
}

TEST(UnifiedRnntDecoder, SplitRangesDecodeAsOne) {
  // Frames 4 and 5 repeat a token: only the carried state swallows the
  // second one.
  const std::vector<int> frames{3, 0, 5, 6, 8, 8, 0, 2, 2, 3};
  Fixture whole, split;
  const auto expected = whole.decoder.decode(encoderOf(frames), 0, 10, 0);
  // The tokens are 3, 5, 6, 8, 2 and 3; the second 8 and the second 2 are repeats.
  ASSERT_EQ(expected.size(), 6u);
  auto emissions = split.decoder.decode(encoderOf(frames), 0, 5, 0);
  // The same full encoder output is passed again with a later range, so the frame numbers count
  // from its beginning and need no correction before the two lists are joined.
  const auto rest = split.decoder.decode(encoderOf(frames), 5, 10, 0);
  emissions.insert(emissions.end(), rest.begin(), rest.end());
  EXPECT_EQ(emissions, expected);
  EXPECT_EQ(split.decoder.lastToken(), whole.decoder.lastToken());
  EXPECT_EQ(values(split.decoder.hState()), values(whole.decoder.hState()));
  EXPECT_EQ(values(split.decoder.cState()), values(whole.decoder.cState()));
}

TEST(UnifiedRnntDecoder, TheSymbolCapBoundsEveryFrame) {
  // Gives 1 after the blank and then the last token plus one, so no frame would ever end by itself
  // and the cap alone stops the loop.
  const JointOptions neverBlank{.rule = [](std::int32_t, std::int32_t last) { return last == 1024 ? 1 : last + 1; }};
  Fixture ten(10, neverBlank);
  const auto emissions = ten.decoder.decode(encoderOf({1, 1}), 0, 2, 3);
  // Two frames with ten symbols each. The tokens run on from 1 to 20 over the frame border, which
  // shows that reaching the cap ends the frame but keeps the last token.
  ASSERT_EQ(emissions.size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(emissions[i].frame, i < 10 ? 3 : 4) << i;
    EXPECT_EQ(emissions[i].token, static_cast<std::int64_t>(i + 1)) << i;
  }
  // A cap of 0 is accepted and means that the joint is not run at all; the state stays at its
  // start.
  Fixture none(0, neverBlank);
  EXPECT_TRUE(none.decoder.decode(encoderOf({1, 1, 1}), 0, 3, 0).empty());
  EXPECT_EQ(none.recording->jointCalls, 0);
  EXPECT_EQ(none.decoder.lastToken(), blankToken);
}

TEST(UnifiedRnntDecoder, AJointWithoutProbabilitiesGivesZero) {
  // The probability output is optional: without it emissions carry 0 instead of raising an error,
  // while the token output is required.
  Fixture f(10, {.probability = false});
  EXPECT_EQ(f.decoder.decode(encoderOf({4, 0, 6}), 0, 3, 0), (std::vector<Emitted>{{4, 0, 0.0f}, {6, 2, 0.0f}}));
}

TEST(UnifiedRnntDecoder, ResetFeedsTheBlankWithZeroStates) {
  Fixture f;
  f.decoder.decode(encoderOf({4, 5}), 0, 2, 0);
  f.decoder.reset();
  EXPECT_EQ(f.decoder.lastToken(), blankToken);
  EXPECT_EQ(values(f.decoder.hState()), std::vector<float>(1280, 0.0f));
  // The calls from before the reset are dropped, so the front entry is the first one made after
  // it.
  f.recording->decoderCalls.clear();
  f.decoder.decode(encoderOf({4}), 0, 1, 0);
  ASSERT_FALSE(f.recording->decoderCalls.empty());
  EXPECT_EQ(f.recording->decoderCalls.front(), (DecoderCall{1024, 0, 0}));
}

TEST(UnifiedRnntDecoder, ReadsEncoderFramesThroughTheirStrides) {
  // [1, 4, 3] stored time-major: element (d, t) at t * 4 + d.
  std::vector<float> storage{5, 1, 2, 3, 0, 4, 5, 6, 6, 7, 8, 9};
  // The strides put frame t at offset 4t, with its channels next to each other. Frame 2 therefore
  // starts at element 8 and reads 6, 7, 8, 9. Code that assumed the usual order would take 5, 1, 2
  // for channel 0 where the right values are 5, 0, 6.
  const MultiArray strided(storage.data(), {1, channels, 3}, MultiArrayDataType::float32, {12, 1, 4});
  const MultiArray frame = UnifiedRnntDecoder::encoderFrame(strided, 2);
  EXPECT_EQ(frame.shape(), (ml::Shape{1, channels, 1}));
  // The frame comes back densely packed whatever the source's strides, as the joint expects it.
  EXPECT_EQ(values(frame), (std::vector<float>{6, 7, 8, 9}));
  Fixture f;
  EXPECT_EQ(f.decoder.decode(strided, 0, 3, 0), (std::vector<Emitted>{{5, 0, 5 / 16.0f}, {6, 2, 6 / 16.0f}}));
}

// Each failure ends the call with the state of before it; a retry then
// decodes exactly as if nothing had failed.
TEST(UnifiedRnntDecoder, FailuresLeaveTheStateAsItWas) {
  const std::vector<int> frames{3, 0, 5, 6, 8, 8};
  // The reference is split at frame 2 like the runs below, so its second part is what a correct
  // retry must return.
  Fixture reference;
  reference.decoder.decode(encoderOf(frames), 0, 2, 0);
  const auto expected = reference.decoder.decode(encoderOf(frames), 2, 6, 0);

  for (const char* failing : {"decoder", "joint decision"}) {
    SCOPED_TRACE(failing);
    Fixture f;
    f.decoder.decode(encoderOf(frames), 0, 2, 0);
    const auto last = f.decoder.lastToken();
    const auto h = values(f.decoder.hState());
    const auto c = values(f.decoder.cState());
    int calls = 0;
    f.decoder.setPredictionHook([&](std::string_view model) {
      // The third run is reached after the call has already accepted a token. For the decoder
      // these runs are the opening one, after 5 and after 6; for the joint they are 5, blank and
      // then 6. A decoder that stored its state as it went along would have moved past 3 by then.
      if (model == failing && ++calls == 3) throw ml::ModelError(ml::ModelError::Code::predictionFailed, std::string(model), "scripted failure");
    });
    EXPECT_THROW(f.decoder.decode(encoderOf(frames), 2, 6, 0), ml::ModelError);
    // The emissions gathered before the failure are lost with the exception, so the state must go
    // back with them. Otherwise the retry would leave out the 5.
    EXPECT_EQ(f.decoder.lastToken(), last);
    EXPECT_EQ(values(f.decoder.hState()), h);
    EXPECT_EQ(values(f.decoder.cState()), c);
    f.decoder.setPredictionHook({});
    EXPECT_EQ(f.decoder.decode(encoderOf(frames), 2, 6, 0), expected);
  }
}

TEST(UnifiedRnntDecoder, OutputsOfTheWrongKindAreTypedErrors) {
  // Demands an ASRError of the right kind whose description contains the text. A run that throws
  // nothing is reported as a failure too, or a missing check would go unnoticed.
  const auto expectFailure = [](const std::function<void()>& run, const std::string& text) {
    try {
      run();
      ADD_FAILURE() << text;
    } catch (const ASRError& error) {
      EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
      EXPECT_NE(error.description().find(text), std::string::npos) << error.description();
    }
  };
  for (const char* omit : {"decoder", "h_out", "c_out"}) {
    Fixture f(10, {}, omit);
    expectFailure([&] { f.decoder.decode(encoderOf({1}), 0, 1, 0); }, "Unified decoder failed");
  }
  Fixture noToken(10, {.tokenName = "token"});
  expectFailure([&] { noToken.decoder.decode(encoderOf({1}), 0, 1, 0); }, "Unified joint decision missing token_id");
  Fixture floatToken(10, {.tokenType = MultiArrayDataType::float32});
  expectFailure([&] { floatToken.decoder.decode(encoderOf({1}), 0, 1, 0); }, "\"token_id\"");
  // A token of the wrong type must be refused before it becomes the last token.
  EXPECT_EQ(floatToken.decoder.lastToken(), blankToken);

  Fixture f;
  // Three ways of asking for frames that are not there: an end beyond the two frames, a negative
  // start, and an array without the batch dimension. Each error names the encoder output.
  expectFailure([&] { f.decoder.decode(encoderOf({1, 2}), 0, 3, 0); }, "\"encoder\"");
  expectFailure([&] { f.decoder.decode(encoderOf({1, 2}), -1, 1, 0); }, "\"encoder\"");
  expectFailure([&] { f.decoder.decode(MultiArray({4, 2}, MultiArrayDataType::float32), 0, 1, 0); }, "\"encoder\"");
}

// The generated packs' broken decoders and joint through the real runtime.
TEST(UnifiedRnntDecoder, BrokenPackModelsAreTypedErrors) {
  const UnifiedConfig config = offlineConfig();
  // Takes one file of a broken pack and pins it to the CPU, so the outcome does not depend on the
  // machine's other compute units.
  const auto load = [](const std::string& pack, const std::string& file) {
    platform::ml::ModelConfiguration cpu;
    cpu.computeUnits = platform::ml::ComputeUnits::cpuOnly;
    return ml::Model::load(brokenUnifiedPack(pack) / file, cpu);
  };
  const std::string decoderFile = "parakeet_unified_decoder.mlmodelc";
  const std::string jointFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
  // Thirteen channels and two frames, with channel d of frame t at element 2d + t. Element 2 is
  // thus channel 1 of frame 0, and element 1 is channel 0 of frame 1.
  MultiArray encoder({1, 13, 2}, MultiArrayDataType::float32);
  encoder.data<float>()[2 * 1] = 1;  // frame 0 holds symbol 13
  encoder.data<float>()[1] = 1;      // frame 1 is quiet
  const struct {
    const char* pack;
    const char* message;
  } cases[] = {{"decoder-no-decoder", "Unified decoder failed"},
               {"decoder-no-h-out", "Unified decoder failed"},
               {"decoder-no-c-out", "Unified decoder failed"},
               {"joint-no-token-id", "Unified joint decision missing token_id"},
               {"joint-float-token-id", "Unified joint decision output \"token_id\" has type float32"}};
  for (const auto& c : cases) {
    // Building the decoder from a broken pair succeeds; the outputs are judged when decode() reads
    // them.
    UnifiedRnntDecoder decoder(load(c.pack, decoderFile), load(c.pack, jointFile), config);
    try {
      decoder.decode(encoder, 0, 2, 0);
      ADD_FAILURE() << c.pack;
    } catch (const ASRError& error) {
      EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
      EXPECT_NE(error.description().find(c.message), std::string::npos) << error.description();
    }
  }
  // The intact pair decodes the frame.
  UnifiedRnntDecoder intact(ml::Model::load(unifiedPack("parakeet") / decoderFile),
                            ml::Model::load(unifiedPack("parakeet") / jointFile), config);
  // Symbol 13 comes out as token 100 at frame 0, and the quiet frame adds nothing. This shows that
  // the encoder array itself is sound and that the errors above come from the broken models.
  EXPECT_EQ(intact.decode(encoder, 0, 2, 0), (std::vector<Emitted>{{100, 0, 0.95f}}));
}

}  // namespace
