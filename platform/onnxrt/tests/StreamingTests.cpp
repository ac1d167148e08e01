// Streaming conversion: frame-by-frame runs equal the whole-sequence run,
// delayed by what the conversion reports; what cannot stream is refused.

#include "platform/onnxrt/Runtime.h"
#include "platform/onnxrt/testing/ModelBuilder.h"
#include "platform/onnxrt/testing/TensorChecks.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace platform::onnxrt {
namespace {

using Ints = std::vector<std::int64_t>;

// x [1, 4, S] through a causal convolution (its padding as a separate Pad),
// a convolution that looks one frame ahead with a skip connection around
// it, a dilated one that looks two frames ahead, a GRU along S, and a skip
// connection from the input to the end. Outputs: "y" and the look-ahead
// branch "ahead".
std::string mixedDelayModel() {
  // c3 is where both outputs part: "ahead" leaves through Tanh, "y" goes on through the GRU. The
  // GRU wants time first, so the Transpose turns [1, 8, S] into [S, 1, 8]; its output [S, 1, 1, 6]
  // loses the direction axis in the Squeeze and becomes [1, 6, S] in the last Transpose. The layer
  // widths hang together: 18 is three gates of 6 hidden units, and the bias of 36 holds two sets
  // of them. Each layer keeps the number of frames, which the two Adds rely on.
  test::ModelBuilder b;
  b.input("x", DataType::float32, {1, 4, std::string("T")});
  b.initializer("w1", test::randomTensor({8, 4, 3}, 1, 0.5f));
  b.initializer("b1", test::randomTensor({8}, 2, 0.1f));
  b.initializer("w2", test::randomTensor({8, 8, 3}, 3, 0.3f));
  b.initializer("w3", test::randomTensor({8, 2, 3}, 4, 0.3f));
  b.initializer("b3", test::randomTensor({8}, 5, 0.1f));
  b.initializer("gw", test::randomTensor({1, 18, 8}, 6, 0.4f));
  b.initializer("gr", test::randomTensor({1, 18, 6}, 7, 0.4f));
  b.initializer("gb", test::randomTensor({1, 36}, 8, 0.1f));
  b.initializer("w4", test::randomTensor({6, 4, 1}, 9, 0.5f));
  b.initializer("causal", Tensor::of<std::int64_t>({6}, {0, 0, 2, 0, 0, 0}));
  b.initializer("one", Tensor::of<std::int64_t>({1}, {1}));
  b.node("Pad", {"x", "causal"}, {"xp"});
  b.node("Conv", {"xp", "w1", "b1"}, {"c1"});
  b.node("Relu", {"c1"}, {"r1"});
  b.node("Conv", {"r1", "w2"}, {"c2"}, Attributes{{"pads", Ints{1, 1}}});
  b.node("Add", {"c2", "r1"}, {"s1"});
  b.node("Conv", {"s1", "w3", "b3"}, {"c3"},
         Attributes{{"pads", Ints{2, 2}}, {"dilations", Ints{2}}, {"group", std::int64_t{4}}});
  b.node("Tanh", {"c3"}, {"ahead"});
  b.node("Transpose", {"c3"}, {"seq"}, Attributes{{"perm", Ints{2, 0, 1}}});
  b.node("GRU", {"seq", "gw", "gr", "gb"}, {"gy"},
         Attributes{{"hidden_size", std::int64_t{6}}, {"linear_before_reset", std::int64_t{1}}});
  b.node("Squeeze", {"gy", "one"}, {"gs"});
  b.node("Transpose", {"gs"}, {"gt"}, Attributes{{"perm", Ints{1, 2, 0}}});
  b.node("Conv", {"x", "w4"}, {"c4"});
  b.node("Add", {"gt", "c4"}, {"y"});
  b.output("y", DataType::float32, {1, 6, std::string("T")});
  b.output("ahead", DataType::float32, {1, 8, std::string("T")});
  return b.bytes();
}

// Reads a model and restates its first input in the symbol S, which the caller gets back through s
// because toStreaming must be told which axis to cut. Only dimensions that are not constant are
// replaced, so [1, 4, T] becomes [1, 4, S]. Other inputs are left as the model declares them; a
// model with a second streamed input has to set its facts itself, as the decoder test does. The
// output shapes declared in the model are ignored and follow from the analysis.
TypedGraph typedAlongS(const std::string& bytes, Symbol& s) {
  Graph graph = Graph::read(bytes, ReadOptions{.ignoreOutputFacts = true});
  s = graph.symbol("S");
  DimShape shape = *graph.inputFact(0).shape;
  for (Dim& d : shape) {
    if (!d.isConstant()) d = Dim(s);
  }
  graph.setInputFact(0, DataType::float32, shape);
  graph.analyse(AnalysisMode::carryOn);
  TypedGraph typed = graph.intoTyped();
  typed.simplify();
  return typed;
}

// Frame n of a [1, C, T] tensor as [1, C, 1].
Tensor frame(const Tensor& t, std::int64_t n) {
  // The batch must be 1 and n must lie in 0 ... T - 1; neither is checked. Frames of one channel
  // are adjacent and channels lie T apart: with T = 40, frame 3 of channel 2 is element 2 * 40 + 3
  // = 83.
  const std::int64_t channels = t.shape()[1];
  const std::int64_t length = t.shape()[2];
  Tensor f(DataType::float32, {1, channels, 1});
  for (std::int64_t c = 0; c < channels; ++c) f.data<float>()[c] = t.data<float>()[c * length + n];
  return f;
}

// The reference is one run over all 40 frames; the stream then gets the same frames one at a time.
// The model mixes paths of different delay, so the values agree only if each skip connection is
// held back until the slower branch it is added to has caught up: c4 needs no later frame, yet has
// to wait three runs for gt.
TEST(Streaming, FramesEqualTheWholeSequenceRunDelayed) {
  Symbol s;
  const TypedGraph typed = typedAlongS(mixedDelayModel(), s);
  const std::int64_t frames = 40;
  const Tensor x = test::randomTensor({1, 4, frames}, 11);

  Plan batchPlan(typed);
  Session batch(batchPlan);
  const auto whole = batch.run({x});
  const Tensor y = whole[0].clone();
  const Tensor ahead = whole[1].clone();

  // The second argument is the pulse, the number of frames each run takes and gives.
  const StreamingGraph streaming = typed.toStreaming(s, 1);
  // The look-ahead convolutions: one frame, then two more; the causal one
  // and the GRU add none.
  EXPECT_EQ(streaming.outputDelay(0), 3);
  // "ahead" is taken behind the same two look-ahead convolutions as y, so it is three frames late
  // as well. That is why one index f, computed from output 0, serves both comparisons below.
  EXPECT_EQ(streaming.outputDelay(1), 3);
  TypedGraph pulsed = streaming.intoTyped();
  pulsed.optimise();
  Plan plan(pulsed);
  // The pulse replaces S by a fixed count while the layers still have to remember earlier frames,
  // so the plan must report both state and fixed shapes.
  EXPECT_TRUE(plan.isStateful());
  EXPECT_TRUE(plan.isStatic());
  Session session(plan);
  // The second pass feeds the same signal after a reset. Anything left in the convolution
  // memories, the delay lines or the GRU would show in its first frames.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::int64_t n = 0; n < frames; ++n) {
      const auto out = session.run({frame(x, n)});
      // Run n gives frame n - 3: runs 0 to 2 come before the signal and are not compared, run 3
      // gives frame 0 and run 39 gives frame 36. Frames 37 to 39 would need three more runs.
      const std::int64_t f = n - streaming.outputDelay(0);
      if (f < 0) continue;
      EXPECT_TRUE(test::tensorsNear(out[0], frame(y, f), 1e-5, 1e-5)) << "frame " << f;
      EXPECT_TRUE(test::tensorsNear(out[1], frame(ahead, f), 1e-5, 1e-5)) << "frame " << f;
    }
    // A reset starts the signal again.
    session.reset();
  }
}

// Planning itself must refuse, before a session allocates anything. Each limit is paired with a
// larger one that the same graph fits, so a refusal for an unrelated reason would show as a
// failure of the second half.
TEST(Streaming, MemoriesCountAgainstTheTensorLimit) {
  // Two taps 2^16 frames apart: the stream keeps 2^16 frames of 16
  // channels (4 MiB) between runs, over the 1 MiB allowed.
  const std::string text = R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[1, 16, T] x) => (float[1, 16, T] y) {
      y = Conv<dilations = [65536], pads = [65536, 0], group = 16>(x, w)
    }
  )";
  // The filter has two taps for each of the 16 groups. With a dilation of 65536 they span 65537
  // frames, and the start padding of 65536 makes the convolution causal.
  const std::string bytes = test::modelFromText(text, {{"w", test::randomTensor({16, 1, 2}, 1)}});
  Symbol s;
  const TypedGraph typed = typedAlongS(bytes, s);
  // Without a second argument the pulse is left at its default; the crop test below feeds such a
  // stream one frame a run.
  const TypedGraph pulsed = typed.toStreaming(s).intoTyped();
  try {
    Plan plan(pulsed, PlanOptions{.maxTensorBytes = std::size_t{1} << 20});
    // FAIL records the failure and returns from the test instead of throwing, so the handler below
    // does not catch it.
    FAIL() << "planned";
  } catch (const OnnxError& e) {
    EXPECT_EQ(e.kind(), OnnxError::Kind::limitExceeded) << e.what();
  }
  // The 4 MiB memory fits 8 MiB, so here only the limit decides.
  EXPECT_NO_THROW(Plan(pulsed, PlanOptions{.maxTensorBytes = std::size_t{8} << 20}));

  // Two such memories of 2 MiB each: every one fits 3 MiB, together they
  // do not, and a session holds them in one block.
  const std::string twice = test::modelFromText(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[1, 16, T] x) => (float[1, 16, T] y) {
      h = Conv<dilations = [32768], pads = [32768, 0], group = 16>(x, w)
      y = Conv<dilations = [32768], pads = [32768, 0], group = 16>(h, w)
    }
  )", {{"w", test::randomTensor({16, 1, 2}, 1)}});
  // s is set again by typedAlongS before toStreaming reads it, since the object of a call is
  // evaluated before its arguments. Each dilation of 32768 keeps 32768 * 16 floats, which is 2
  // MiB, and the two make 4 MiB: over the limit of 3 MiB, under that of 8 MiB.
  const TypedGraph both = typedAlongS(twice, s).toStreaming(s).intoTyped();
  try {
    Plan plan(both, PlanOptions{.maxTensorBytes = std::size_t{3} << 20});
    FAIL() << "planned";
  } catch (const OnnxError& e) {
    EXPECT_EQ(e.kind(), OnnxError::Kind::limitExceeded) << e.what();
  }
  EXPECT_NO_THROW(Plan(both, PlanOptions{.maxTensorBytes = std::size_t{8} << 20}));

  // A skip connection around a crop of 2^40 frames: the delay line would
  // keep 2^40 frames of 2^23 channels, more bytes than 64 bits count.
  const std::string cropped = test::modelFromText(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[1, 8388608, T] x) => (float[1, 8388608, T] y) {
      p = Pad(x, pads)
      y = Add(p, x)
    }
  )", {{"pads", Tensor::of<std::int64_t>({6}, {0, 0, -(std::int64_t{1} << 40), 0, 0, std::int64_t{1} << 40})}});
  // With four bytes a float the line would take 2^40 * 2^23 * 4 = 2^65 bytes. Counted in 64 bits
  // that product wraps to 0, which would pass under any limit, so the size has to be checked for
  // overflow before it is compared. The crop at the start and the padding at the end cancel out,
  // which keeps both sides of the Add equally long.
  const TypedGraph delayed = typedAlongS(cropped, s).toStreaming(s).intoTyped();
  try {
    Plan plan(delayed);
    FAIL() << "planned";
  } catch (const OnnxError& e) {
    EXPECT_EQ(e.kind(), OnnxError::Kind::limitExceeded) << e.what();
  }
}

// The graph drops two frames at the start and appends two at the end, so frame f of y is frame f +
// 2 of x. The stream can give it only once that input has arrived, hence a delay of 2.
TEST(Streaming, CroppedStartDelaysTheStream) {
  // Pad with a negative start crops frames (the whole graph looks ahead).
  const std::string text = R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[1, 2, T] x) => (float[1, 2, T] y) {
      y = Pad(x, pads)
    }
  )";
  const std::string bytes = test::modelFromText(text, {{"pads", Tensor::of<std::int64_t>({6}, {0, 0, -2, 0, 0, 2})}});
  Symbol s;
  const TypedGraph typed = typedAlongS(bytes, s);
  const Tensor x = test::randomTensor({1, 2, 12}, 3);
  Plan batchPlan(typed);
  Session batch(batchPlan);
  const Tensor y = batch.run({x})[0].clone();
  const StreamingGraph streaming = typed.toStreaming(s);
  EXPECT_EQ(streaming.outputDelay(0), 2);
  Plan plan(streaming.intoTyped());
  Session session(plan);
  for (std::int64_t n = 0; n < 12; ++n) {
    const auto out = session.run({frame(x, n)});
    // Run n gives frame n - 2, so the loop reaches frames 0 to 9. Frames 10 and 11 of y are the
    // appended padding and would take two more runs.
    if (n >= 2) {
      EXPECT_TRUE(test::tensorsNear(out[0], frame(y, n - 2)));
    }
  }
}

// Frame n of a [c, 1, T, f] tensor as [c, 1, 1, f].
Tensor frame4(const Tensor& t, std::int64_t n) {
  // Counts the first two axes as one, a, because both stay whole. For [2, 1, 9, 6], value 2 of
  // frame 4 in row 1 is element (1 * 9 + 4) * 6 + 2 = 80.
  const Shape& s = t.shape();
  Tensor f(DataType::float32, {s[0], s[1], 1, s[3]});
  for (std::int64_t a = 0; a < s[0] * s[1]; ++a) {
    for (std::int64_t k = 0; k < s[3]; ++k) f.data<float>()[a * s[3] + k] = t.data<float>()[(a * s[2] + n) * s[3] + k];
  }
  return f;
}

// Covers two streamed inputs that advance together and a graph that is edited after the
// conversion. The convolution pads one frame at the start and none at the end, so with two taps
// along time it is causal, and run n is compared with frame n without a delay.
TEST(Streaming, PreparedLikeADecoderWithMergedChannels) {
  // Two channels of a small decoder: its mask "m" is averaged over the
  // channels by nodes added to the streaming graph.
  const std::string text = R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[2, 100, 8] emb, float[2, 4, 100, 6] e0) => (float[2, 1, 100, 6] m) {
      proj = MatMul(emb, w)
      up = Unsqueeze(proj, one)
      c = Conv<pads = [1, 1, 0, 1]>(e0, k)
      sum = Add(up, c)
      m = Sigmoid(sum)
    }
  )";
  const std::string bytes = test::modelFromText(text, {{"w", test::randomTensor({8, 6}, 1)},
                                                       {"one", Tensor::of<std::int64_t>({1}, {1})},
                                                       {"k", test::randomTensor({1, 4, 2, 3}, 2)}});
  Graph graph = Graph::read(bytes, ReadOptions{.ignoreOutputFacts = true});
  const Symbol s = graph.symbol("S");
  // Both inputs get the same symbol, which says that they have equally many frames. The model
  // declares 100 frames as a constant, which typedAlongS would leave alone, so the shapes are set
  // here in full.
  graph.setInputFact(0, DataType::float32, {2, s, 8});
  graph.setInputFact(1, DataType::float32, {2, 4, s, 6});
  // Fixes the input order that the runs below use: emb first, then e0.
  graph.selectInputs({"emb", "e0"});
  graph.analyse(AnalysisMode::carryOn);
  TypedGraph typed = graph.intoTyped();
  typed.simplify();
  // The whole-sequence reference keeps the mask of both channels; the averaging nodes go into the
  // streaming graph only.
  const TypedGraph batchGraph = typed;
  TypedGraph pulsed = typed.toStreaming(s, 1).intoTyped();
  const std::string mask = pulsed.outputNames()[0];
  EXPECT_EQ(mask, "m");
  // Summing over axis 0 and multiplying by 0.5 gives the mean of the two channels. The summed axis
  // stays with length 1, as the shape check below expects. The new nodes refer to the mask by its
  // output name, so that name must have survived the conversion.
  pulsed.addReduce("reduce_mask_sum", ReduceKind::sum, mask, {0});
  pulsed.addConstant("ch", Tensor::of<float>({1, 1, 1, 1}, {0.5f}));
  pulsed.addMul("reduce_mask_div_ch", "reduce_mask_sum", "ch");
  // From here on the averaged mask is the only output, so element 0 of a run's result is the mean
  // and no longer "m".
  pulsed.selectOutputs({"reduce_mask_div_ch"});
  pulsed.optimise();
  EXPECT_EQ(toString(*pulsed.outputFact(0).shape, pulsed.symbols()), "1,1,1,6");

  const std::int64_t frames = 9;
  const Tensor emb = test::randomTensor({2, frames, 8}, 3);
  const Tensor e0 = test::randomTensor({2, 4, frames, 6}, 4);
  Session batch{Plan(batchGraph)};
  const Tensor m = batch.run({emb, e0})[0].clone();
  Session session{Plan(pulsed)};
  for (std::int64_t n = 0; n < frames; ++n) {
    // emb has three axes, [2, T, 8], which neither frame nor frame4 takes, so its frame is copied
    // by hand.
    Tensor embFrame(DataType::float32, {2, 1, 8});
    for (int c = 0; c < 2; ++c) {
      for (int k = 0; k < 8; ++k) embFrame.data<float>()[c * 8 + k] = emb.data<float>()[(c * frames + n) * 8 + k];
    }
    const Tensor out = session.run({embFrame, frame4(e0, n)})[0];
    const Tensor expected = frame4(m, n);
    for (int k = 0; k < 6; ++k) {
      // The expected frame is [2, 1, 1, 6]: the first channel fills elements 0 to 5 and the second
      // 6 to 11, so k and 6 + k are the same bin in both.
      EXPECT_NEAR(out.data<float>()[k], (expected.data<float>()[k] + expected.data<float>()[6 + k]) / 2, 1e-5);
    }
  }
}

// Checks the first frames above all: they depend on the padding value and on h0 and c0, which a
// stream that starts from zeros would get wrong.
TEST(Streaming, PaddingValuesAndLstmStateAtTheStart) {
  // Padding with 0.5 that does not fold into the convolution (a Relu sits
  // between), then an LSTM that starts from given states.
  const std::string text = R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[1, 3, T] x) => (float[1, 4, T] y) {
      p = Pad(x, pads, half)
      r = Relu(p)
      c = Conv(r, w)
      seq = Transpose<perm = [2, 0, 1]>(c)
      ly = LSTM<hidden_size = 4>(seq, lw, lr, lb, , h0, c0)
      sq = Squeeze(ly, one)
      y = Transpose<perm = [1, 2, 0]>(sq)
    }
  )";
  // The empty name among the LSTM's inputs leaves out sequence_lens, which keeps h0 and c0 in
  // their places. 16 is four gates of 4 hidden units, and the bias holds two sets of them.
  const std::string bytes = test::modelFromText(
      text, {{"pads", Tensor::of<std::int64_t>({6}, {0, 0, 2, 0, 0, 0})},
             {"half", Tensor::scalar(0.5f)},
             {"w", test::randomTensor({5, 3, 3}, 1)},
             {"lw", test::randomTensor({1, 16, 5}, 2)},
             {"lr", test::randomTensor({1, 16, 4}, 3)},
             {"lb", test::randomTensor({1, 32}, 4)},
             {"h0", test::randomTensor({1, 1, 4}, 5)},
             {"c0", test::randomTensor({1, 1, 4}, 6)},
             {"one", Tensor::of<std::int64_t>({1}, {1})}});
  Symbol s;
  const TypedGraph typed = typedAlongS(bytes, s);
  const std::int64_t frames = 15;
  const Tensor x = test::randomTensor({1, 3, frames}, 7);
  Session batch{Plan(typed)};
  const Tensor y = batch.run({x})[0].clone();
  const StreamingGraph streaming = typed.toStreaming(s);
  const std::int64_t delay = streaming.outputDelay(0);
  // No layer looks ahead, yet the two padding frames come before x in the stream and take up two
  // runs. In mixedDelayModel, where the Pad feeds the convolution directly, none is expected. The
  // LSTM must not step during these two runs, or its state would no longer be h0 and c0 when frame
  // 0 arrives.
  EXPECT_EQ(delay, 2);
  Session session{Plan(streaming.intoTyped())};
  for (std::int64_t n = 0; n < frames; ++n) {
    const auto out = session.run({frame(x, n)});
    if (n >= delay) {
      EXPECT_TRUE(test::tensorsNear(out[0], frame(y, n - delay), 1e-5, 1e-5)) << "frame " << n - delay;
    }
  }
}

// Frames n ... n + count - 1 of a [1, 1, T, f] tensor as [1, 1, count, f].
Tensor frames4(const Tensor& t, std::int64_t n, std::int64_t count) {
  // One contiguous copy suffices because batch and channel count are both 1; with a second channel
  // the frames would no longer be adjacent. For n = 3, count = 3 and width 5 it copies 15 floats
  // from element 15. The caller keeps n + count within T.
  const std::int64_t width = t.shape()[3];
  Tensor f(DataType::float32, {1, 1, count, width});
  std::copy_n(t.data<float>() + n * width, count * width, f.data<float>());
  return f;
}

// One convolution to stream. In each case the start and end padding along time add up to (taps -
// 1) * dilation, so the output has as many frames as the input, and delay equals the end padding.
// With 7 taps and dilation 2 that is 10 + 2 = 12.
struct LongMemory {
  const char* name;
  const char* conv;
  Shape weights;
  std::int64_t pulse;
  std::int64_t delay;
};

// 90 frames are several times the longest memory here, 15 frames, so the kept frames are moved
// back more than once if that happens every few runs.
TEST(Streaming, LongMemoriesOfOneRowStayInStepOverManyRuns) {
  // One row before the streaming axis: the kept frames slide along a line
  // and are moved back to its start every few runs; over many runs, with
  // look-ahead (frames before the signal are padding) and pulses of several
  // frames, every frame equals the whole-sequence run.
  const LongMemory cases[] = {
      {"dilated, 15 frames back", "y = Conv<dilations = [5, 1], pads = [15, 0, 0, 0]>(x, w)", {2, 1, 4, 1}, 1, 0},
      {"two frames ahead", "y = Conv<pads = [6, 0, 2, 0]>(x, w)", {3, 1, 9, 1}, 1, 2},
      {"across the width too", "y = Conv<pads = [3, 1, 0, 1]>(x, w)", {2, 1, 4, 3}, 1, 0},
      {"three frames a run", "y = Conv<dilations = [2, 1], pads = [10, 0, 2, 0]>(x, w)", {2, 1, 7, 1}, 3, 2},
  };
  for (const LongMemory& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string(R"(
      <ir_version: 8, opset_import: ["" : 17]>
      g (float[1, 1, T, 5] x) => (float[1, 2, T, 5] y) {
        )") + c.conv + "\n      }\n";
    const std::string bytes = test::modelFromText(text, {{"w", test::randomTensor(c.weights, 21)}});
    Symbol s;
    const TypedGraph typed = typedAlongS(bytes, s);
    const std::int64_t frames = 90;
    const Tensor x = test::randomTensor({1, 1, frames, 5}, 22);
    Session batch{Plan(typed)};
    const Tensor y = batch.run({x})[0].clone();
    const StreamingGraph streaming = typed.toStreaming(s, c.pulse);
    // A wrong delay would shift every comparison that follows, so the test stops here rather than
    // report each value.
    ASSERT_EQ(streaming.outputDelay(0), c.delay);
    TypedGraph pulsed = streaming.intoTyped();
    pulsed.optimise();
    Session session{Plan(pulsed)};
    // Read from the result because the cases differ: the one with 9 taps has three filters, the
    // others two.
    const std::int64_t channels = y.shape()[1];
    std::int64_t checked = 0;
    for (int pass = 0; pass < 2; ++pass) {
      // Only whole pulses are fed. 90 is a multiple of both pulses used, 1 and 3, so no frame is
      // left over.
      for (std::int64_t n = 0; n + c.pulse <= frames; n += c.pulse) {
        const Tensor out = session.run({frames4(x, n, c.pulse)})[0];
        ASSERT_EQ(out.shape(), (Shape{1, channels, c.pulse, 5}));
        for (std::int64_t j = 0; j < c.pulse; ++j) {
          // The delay counts frames, not runs, and need not be a multiple of the pulse. With a
          // pulse of 3 and a delay of 2 the first run holds frames -2, -1 and 0, and only the last
          // of them is compared.
          const std::int64_t f = n + j - c.delay;
          if (f < 0) continue;
          for (std::int64_t ch = 0; ch < channels; ++ch) {
            for (std::int64_t k = 0; k < 5; ++k) {
              // The same value sits at different offsets: channels lie c.pulse frames apart in the
              // streamed piece and all 90 frames apart in y.
              ASSERT_NEAR(out.data<float>()[(ch * c.pulse + j) * 5 + k], y.data<float>()[(ch * frames + f) * 5 + k], 1e-5)
                  << "pass " << pass << " frame " << f << " channel " << ch << " at " << k;
            }
          }
          ++checked;
        }
      }
      session.reset();
    }
    // Makes sure that the comparisons took place. Both passes count, so a delay of 2 gives 2 * 88
    // = 176 frames and a delay of 0 gives 180.
    EXPECT_EQ(checked, 2 * (frames - c.delay));
  }
}

// A convolution described by what each filter selects. picks has one entry per output channel, in
// order, and taps counts along time; the filters are one wide across the last axis.
struct FramePick {
  const char* name;
  const char* conv;
  std::int64_t channels, outChannels, taps;
  std::vector<std::pair<std::int64_t, std::int64_t>> picks;  // per output channel: input channel, tap
  std::int64_t pulse, delay;
  bool exact;  // every filter one weight of one: the frames themselves
};

// The exact cases are compared both with the input frame worked out from the pick and with the
// whole-sequence run. The others check that a filter which merely resembles a pick is still
// computed in full.
TEST(Streaming, ConvolutionsThatPickFramesGiveTheFramesTheyPick) {
  // Filters of a single weight of one take one input channel's frame at one
  // tap: each streamed frame is that frame of the input, bit for bit; a
  // filter of another weight, of two weights or with a bias is a
  // convolution as any other.
  const FramePick cases[] = {
      {"one channel, taps back", "y = Conv<pads = [3, 0, 0, 0]>(x, w)", 1, 4, 4, {{0, 0}, {0, 3}, {0, 1}, {0, 3}}, 1, 0,
       true},
      {"channels, dilated, three frames a run", "y = Conv<dilations = [4, 1], pads = [8, 0, 0, 0]>(x, w)", 3, 5, 3,
       {{2, 0}, {0, 2}, {1, 1}, {2, 2}, {0, 0}}, 3, 0, true},
      {"two frames ahead", "y = Conv<pads = [2, 0, 2, 0]>(x, w)", 3, 3, 5, {{1, 4}, {0, 0}, {2, 2}}, 1, 2, true},
      {"a weight of two", "y = Conv<pads = [3, 0, 0, 0]>(x, w)", 2, 2, 4, {{0, 1}, {1, 3}}, 1, 0, false},
      {"two weights in a filter", "y = Conv<pads = [3, 0, 0, 0]>(x, w)", 2, 2, 4, {{0, 1}, {1, 3}}, 1, 0, false},
      {"a bias", "y = Conv<pads = [3, 0, 0, 0]>(x, w, b)", 2, 2, 4, {{0, 1}, {1, 3}}, 1, 0, false},
  };
  for (const FramePick& c : cases) {
    SCOPED_TRACE(c.name);
    Tensor w(DataType::float32, {c.outChannels, c.channels, c.taps, 1});
    // The filters start as zeros, so that the loop below needs to set only the picked weights.
    std::fill_n(w.data<float>(), c.outChannels * c.channels * c.taps, 0.0f);
    for (std::size_t o = 0; o < c.picks.size(); ++o) {
      const auto [ch, tap] = c.picks[o];
      // Weights are laid out as filter, input channel, tap. In the dilated case filter 1 picks
      // channel 0 at tap 2, which is element (1 * 3 + 0) * 3 + 2 = 11.
      w.data<float>()[(static_cast<std::int64_t>(o) * c.channels + ch) * c.taps + tap] = 1.0f;
    }
    // The names steer the test: two of them change the weights here, and "dilated" sets the
    // dilation used for the expected frame further down. Renaming a case can change what it
    // checks.
    const std::string name = c.name;
    if (name == "a weight of two") w.data<float>()[c.taps + 1] = 2.0f;
    // Element 3 is tap 3 of filter 0 on input channel 0, beside the one at tap 1, so this filter
    // sums two frames.
    if (name == "two weights in a filter") w.data<float>()[c.taps - 1] = 1.0f;
    const std::string width = "5", in = std::to_string(c.channels), out = std::to_string(c.outChannels);
    const std::string text = "<ir_version: 8, opset_import: [\"\" : 17]>\ng (float[1, " + in + ", T, " + width +
                             "] x) => (float[1, " + out + ", T, " + width + "] y) {\n" + c.conv + "\n}\n";
    // The bias is supplied to every case, but only the one whose text names b uses it.
    const std::string bytes =
        test::modelFromText(text, {{"w", w}, {"b", test::randomTensor({c.outChannels}, 31, 0.5f)}});
    Symbol s;
    const TypedGraph typed = typedAlongS(bytes, s);
    const std::int64_t frames = 30;
    const Tensor x = test::randomTensor({1, c.channels, frames, 5}, 32);
    Session batch{Plan(typed)};
    const Tensor y = batch.run({x})[0].clone();
    const StreamingGraph streaming = typed.toStreaming(s, c.pulse);
    ASSERT_EQ(streaming.outputDelay(0), c.delay);
    TypedGraph pulsed = streaming.intoTyped();
    pulsed.optimise();
    Session session{Plan(pulsed)};
    for (int pass = 0; pass < 2; ++pass) {
      for (std::int64_t n = 0; n + c.pulse <= frames; n += c.pulse) {
        Tensor piece(DataType::float32, {1, c.channels, c.pulse, 5});
        for (std::int64_t ch = 0; ch < c.channels; ++ch) {
          // Each channel needs a copy of its own, because its frames lie 30 apart in x but only
          // c.pulse apart in the piece.
          std::copy_n(x.data<float>() + (ch * frames + n) * 5, c.pulse * 5, piece.data<float>() + ch * c.pulse * 5);
        }
        const Tensor got = session.run({piece})[0];
        ASSERT_EQ(got.shape(), (Shape{1, c.outChannels, c.pulse, 5}));
        for (std::int64_t j = 0; j < c.pulse; ++j) {
          const std::int64_t f = n + j - c.delay;
          if (f < 0) continue;
          for (std::int64_t o = 0; o < c.outChannels; ++o) {
            for (std::int64_t k = 0; k < 5; ++k) {
              const float g = got.data<float>()[(o * c.pulse + j) * 5 + k];
              const float want = y.data<float>()[(o * frames + f) * 5 + k];
              if (c.exact) {
                // The frame the filter picks, or the padding before the signal.
                const auto [ch, tap] = c.picks[static_cast<std::size_t>(o)];
                const std::int64_t dilation = name.find("dilated") != std::string::npos ? 4 : 1;
                // The number of frames the filter reaches back, equal to the start padding: (3 -
                // 1) * 4 - 0 = 8 in the dilated case. There tap 1 for frame 10 reads input frame
                // 10 - 8 + 4 = 6, and tap 0 for frame 1 would read frame -7, which is padding and
                // so 0. Two frames ahead, tap 4 for frame 10 reads frame 10 - 2 + 4 = 12.
                const std::int64_t back = (c.taps - 1) * dilation - c.delay;
                const std::int64_t at = f - back + tap * dilation;
                const float picked = at >= 0 && at < frames ? x.data<float>()[(ch * frames + at) * 5 + k] : 0.0f;
                ASSERT_EQ(g, picked) << "pass " << pass << " frame " << f << " channel " << o << " at " << k;
                ASSERT_EQ(g, want) << "pass " << pass << " frame " << f << " channel " << o << " at " << k;
              } else {
                // These filters multiply and add, and rounding may differ between the two ways of
                // running them, so a tolerance replaces equality.
                ASSERT_NEAR(g, want, 1e-5) << "pass " << pass << " frame " << f << " channel " << o << " at " << k;
              }
            }
          }
        }
      }
      session.reset();
    }
  }
}

// node is the node that the error has to name, given by its output in the body.
struct Refusal {
  const char* name;
  const char* body;
  const char* node;
};

// A mean or a softmax over time needs the last frame before it can give the first, and a reversed
// GRU starts there. A stride of 2 gives one frame for two, which does not fit one frame in, one
// frame out. In the GRU case the error must point at gy, not at the Transpose before it or the
// nodes behind it.
TEST(Streaming, RefusesWhatLooksAlongTheWholeAxis) {
  const Refusal cases[] = {
      {"mean over time", "y = ReduceMean<axes = [2], keepdims = 1>(x)", "y"},
      {"softmax over time", "y = Softmax<axis = 2>(x)", "y"},
      {"strided convolution", "y = Conv<strides = [2], kernel_shape = [1]>(x, w)", "y"},
      {"reverse GRU", "t = Transpose<perm = [2, 0, 1]>(x)\n gy = GRU<hidden_size = 2, direction = \"reverse\">(t, gw, gr)\n"
                      "sq = Squeeze(gy, one)\n y = Transpose<perm = [1, 2, 0]>(sq)", "gy"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string(R"(
      <ir_version: 8, opset_import: ["" : 17]>
      g (float[1, 2, T] x) => (float[1, 2, T] y) {
        )") + c.body + "\n}";
    const std::string bytes = test::modelFromText(
        text, {{"w", test::randomTensor({2, 2, 1}, 1)},
               {"gw", test::randomTensor({1, 6, 2}, 2)},
               {"gr", test::randomTensor({1, 6, 2}, 3)},
               {"one", Tensor::of<std::int64_t>({1}, {1})}});
    Graph graph = Graph::read(bytes, ReadOptions{.ignoreOutputFacts = true});
    const Symbol s = graph.symbol("S");
    graph.setInputFact(0, DataType::float32, {1, 2, s});
    // Stays outside the try, so that an OnnxError from this step fails the test instead of passing
    // for a refusal by toStreaming.
    const TypedGraph typed = graph.intoTyped();
    try {
      typed.toStreaming(s);
      // Unlike FAIL this does not return, so the remaining cases still run.
      ADD_FAILURE() << "streamed";
    } catch (const OnnxError& e) {
      EXPECT_EQ(e.kind(), OnnxError::Kind::streamingNotPossible) << e.what();
      EXPECT_EQ(e.node(), c.node) << e.what();
    }
  }
}

// b has the fixed shape [2] and no axis S, so there is nothing to cut into frames. The model is
// otherwise one that could stream, and the error has to say which input is in the way.
TEST(Streaming, InputsAndOutputsMustCarryTheAxis) {
  const std::string text = R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[1, 2, T] x, float[2] b) => (float[1, 2, T] y) {
      y = Add(x, b)
    }
  )";
  Graph graph = Graph::read(test::modelFromText(text));
  const Symbol s = graph.symbol("S");
  graph.setInputFact(0, DataType::float32, {1, 2, s});
  try {
    graph.intoTyped().toStreaming(s);
    FAIL() << "streamed";
  } catch (const OnnxError& e) {
    EXPECT_EQ(e.kind(), OnnxError::Kind::streamingNotPossible);
    // The name is looked for with its quotes, since a bare b could match a letter of some other
    // word in the message.
    EXPECT_NE(std::string(e.what()).find("\"b\""), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace platform::onnxrt
