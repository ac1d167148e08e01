// Graph preparation: the input shapes from the configuration, frame-by-frame
// runs that equal the whole-sequence outputs computed by the generator, and
// the merge of per-channel masks.

#include "noisereducer/src/runtime/error.h"
#include "noisereducer/src/runtime/graph_preparation.h"
#include "noisereducer/tests/support/TestSupport.h"

#include "platform/onnxrt/Exec/Session.h"
#include "platform/onnxrt/testing/ModelBuilder.h"
#include "platform/onnxrt/testing/TensorChecks.h"

#include <gtest/gtest.h>

namespace noisereducer {
namespace {

namespace rt = platform::onnxrt;

rt::Tensor reference(const std::string& name) {
  return rt::test::readTensorFile(test::archive_path("temporal/" + name + ".pb"));
}

// Frame n of a tensor along `axis`, with length 1 there.
rt::Tensor frame(const rt::Tensor& t, int axis, std::int64_t n) {
  rt::Shape shape = t.shape();
  std::int64_t outer = 1, inner = 1;
  for (int i = 0; i < axis; ++i) outer *= shape[static_cast<std::size_t>(i)];
  for (std::size_t i = static_cast<std::size_t>(axis) + 1; i < shape.size(); ++i) inner *= shape[i];
  const std::int64_t length = shape[static_cast<std::size_t>(axis)];
  shape[static_cast<std::size_t>(axis)] = 1;
  rt::Tensor out(rt::DataType::float32, shape);
  const float* from = t.data<float>();
  float* to = out.data<float>();
  for (std::int64_t o = 0; o < outer; ++o) {
    std::copy_n(from + (o * length + n) * inner, inner, to + o * inner);
  }
  return out;
}

// Time axis of each value: [b, t, f] values (emb, lsnr) and the coefficients
// run along axis 1, the planes along axis 2.
int time_axis(const rt::Tensor& t) { return t.rank() == 3 || t.rank() == 5 ? 1 : 2; }

// Runs a prepared graph frame by frame over the reference inputs and
// compares each output with the whole-sequence output one frame earlier.
void expect_streams_like_the_reference(const rt::TypedGraph& graph, const std::string& name, std::size_t inputs,
                                       std::size_t outputs) {
  std::vector<rt::Tensor> whole_inputs, whole_outputs;
  for (std::size_t i = 0; i < inputs; ++i) whole_inputs.push_back(reference(name + "_in_" + std::to_string(i)));
  for (std::size_t i = 0; i < outputs; ++i) whole_outputs.push_back(reference(name + "_out_" + std::to_string(i)));
  rt::Plan plan(graph);
  rt::Session session(plan);
  const std::int64_t frames = whole_inputs[0].shape()[static_cast<std::size_t>(time_axis(whole_inputs[0]))];
  const std::int64_t delay = 1;
  for (std::int64_t n = 0; n < frames; ++n) {
    std::vector<rt::Tensor> in;
    for (const rt::Tensor& t : whole_inputs) in.push_back(frame(t, time_axis(t), n));
    const auto out = session.run(in);
    ASSERT_EQ(out.size(), outputs);
    if (n < delay) continue;
    for (std::size_t k = 0; k < outputs; ++k) {
      const rt::Tensor expected = frame(whole_outputs[k], time_axis(whole_outputs[k]), n - delay);
      ASSERT_TRUE(rt::test::tensorsNear(out[k].reshaped(expected.shape()), expected, 1e-4, 1e-4))
          << name << " output " << k << " frame " << n - delay;
    }
  }
}

struct sections {
  ini_document doc;
  const ini_section& df() const { return *doc.section("df"); }
  const ini_section& noisemodel() const { return *doc.section("noisemodel"); }
};

sections config_of(const ModelArchive& archive) { return {archive.config}; }

TEST(GraphPreparation, TemporalGraphsStreamLikeTheirWholeSequenceOutputs) {
  const ModelArchive archive = test::load("temporal.tar.gz");
  const sections c = config_of(archive);
  expect_streams_like_the_reference(prepare_encoder(archive.enc_bytes, c.df(), c.noisemodel(), 1), "enc", 2, 7);
  expect_streams_like_the_reference(
      prepare_erb_decoder(archive.erb_dec_bytes, c.df(), c.noisemodel(), 1, MaskReduction::none), "erb_dec", 5, 1);
  expect_streams_like_the_reference(
      prepare_erb_decoder(archive.erb_dec_bytes, c.df(), c.noisemodel(), 1, MaskReduction::mean), "erb_dec", 5, 1);
  expect_streams_like_the_reference(prepare_df_decoder(archive.df_dec_bytes, c.df(), c.noisemodel(), 1), "df_dec",
                                    2, 1);
}

TEST(GraphPreparation, InputShapesComeFromTheConfiguration) {
  test::log_capture log;
  const ModelArchive bench = test::load("bench.tar.gz");
  const sections c = config_of(bench);
  const rt::TypedGraph encoder = prepare_encoder(bench.enc_bytes, c.df(), c.noisemodel(), 1);
  const rt::TypedGraph erb = prepare_erb_decoder(bench.erb_dec_bytes, c.df(), c.noisemodel(), 1, MaskReduction::mean);
  const rt::TypedGraph df = prepare_df_decoder(bench.df_dec_bytes, c.df(), c.noisemodel(), 1);
  EXPECT_TRUE(log.has(logging::level::debug, "Encoder input: \n feat_erb  [1,1,S,32]\n feat_spec [1,2,S,96]"));
  EXPECT_TRUE(log.has(logging::level::debug,
                      "ERB decoder input: \n emb [1,S,512]\n e3  [1,64,S,8]\n e2  [1,64,S,8]\n e1  [1,64,S,16]\n"
                      " e0  [1,64,S,32]"));
  EXPECT_TRUE(log.has(logging::level::debug, "DF decoder input: \n emb [1,S,512]\n c0  [1,64,S,96]"));
  // One frame per run.
  EXPECT_EQ(rt::toString(*encoder.inputFact(0).shape, encoder.symbols()), "1,1,1,32");
  EXPECT_EQ(rt::toString(*encoder.inputFact(1).shape, encoder.symbols()), "1,2,1,96");
  EXPECT_EQ(encoder.outputNames(), (std::vector<std::string>{"e0", "e1", "e2", "e3", "emb", "c0", "lsnr"}));
  EXPECT_EQ(rt::toString(*erb.inputFact(0).shape, erb.symbols()), "1,1,512");
  EXPECT_EQ(rt::toString(*df.inputFact(1).shape, df.symbols()), "1,64,1,96");
  EXPECT_EQ(df.outputNames(), std::vector<std::string>{"coefs"});
}

TEST(GraphPreparation, SizesAreDividedAsIntegers) {
  // nb_erb 30, conv_ch 3: emb has (3 * 30) / 4 = 22 values, e3 30 / 4 = 7.
  const ini_document doc = ini_document::parse("[df]\nnb_erb = 30\nnb_df = 96\n[noisemodel]\nconv_ch = 3\n");
  test::log_capture log;
  const ModelArchive identity = test::load("identity.tar.gz");
  EXPECT_THROW(prepare_erb_decoder(identity.erb_dec_bytes, *doc.section("df"), *doc.section("noisemodel"), 1,
                                   MaskReduction::mean),
               error);  // the identity graph has four channels
  EXPECT_TRUE(log.has(logging::level::debug,
                      "ERB decoder input: \n emb [1,S,22]\n e3  [1,3,S,7]\n e2  [1,3,S,7]\n e1  [1,3,S,15]\n"
                      " e0  [1,3,S,30]"));
}

// A decoder whose mask "m" is the mean of e0's planes, so that each channel
// (batch entry) has a mask of its own.
std::vector<std::byte> plane_mean_decoder(const char* mask_name = "m") {
  const std::string text = std::string(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    decoder (float[B, S, 32] emb, float[B, 4, S, 8] e3, float[B, 4, S, 8] e2, float[B, 4, S, 16] e1,
             float[B, 4, S, 32] e0) => (float[B, 1, S, 32] )") + mask_name + R"() {
      )" + mask_name + R"( = ReduceMean<axes = [1], keepdims = 1>(e0)
    }
  )";
  return test::bytes_of(rt::test::modelFromText(text));
}

TEST(GraphPreparation, MasksOfSeveralChannelsAreMerged) {
  const ini_document doc = ini_document::parse(test::example_config_text());
  const ini_section& df = *doc.section("df");
  const ini_section& noisemodel = *doc.section("noisemodel");
  const std::int64_t channels = 4;
  std::vector<rt::Tensor> inputs = {rt::Tensor(rt::DataType::float32, {channels, 1, 32}),
                                    rt::Tensor(rt::DataType::float32, {channels, 4, 1, 8}),
                                    rt::Tensor(rt::DataType::float32, {channels, 4, 1, 8}),
                                    rt::Tensor(rt::DataType::float32, {channels, 4, 1, 16}),
                                    rt::Tensor(rt::DataType::float32, {channels, 4, 1, 32})};
  // Channel k's mask is k + 1 everywhere.
  float* e0 = inputs[4].data<float>();
  for (std::int64_t k = 0; k < channels; ++k) std::fill_n(e0 + k * 128, 128, static_cast<float>(k + 1));

  struct merge {
    MaskReduction reduction;
    rt::Shape shape;
    float first, last;
  };
  for (const merge& m : {merge{MaskReduction::none, {4, 1, 1, 32}, 1.0f, 4.0f},
                         merge{MaskReduction::max, {1, 1, 1, 32}, 4.0f, 4.0f},
                         merge{MaskReduction::mean, {1, 1, 1, 32}, 2.5f, 2.5f}}) {
    SCOPED_TRACE(static_cast<int>(m.reduction));
    const rt::TypedGraph graph =
        prepare_erb_decoder(plane_mean_decoder(), df, noisemodel, channels, m.reduction);
    rt::Session session{rt::Plan(graph)};
    const rt::Tensor out = session.run(inputs).back();
    EXPECT_EQ(out.shape(), m.shape);
    EXPECT_FLOAT_EQ(out.data<float>()[0], m.first);
    EXPECT_FLOAT_EQ(out.values<float>().back(), m.last);
  }
  // (The mean's 2.5 is the sum 10 times the constant "ch" of 1 / 4.)
}

TEST(GraphPreparation, WithoutMergeTheMaskIsTheNodeNamedM) {
  const ini_document doc = ini_document::parse(test::example_config_text());
  try {
    prepare_erb_decoder(plane_mean_decoder("mask"), *doc.section("df"), *doc.section("noisemodel"), 1,
                        MaskReduction::none);
    ADD_FAILURE() << "prepared";
  } catch (const error& e) {
    EXPECT_NE(e.render().find("the ERB decoder graph has no node \"m\""), std::string::npos) << e.render();
  }
  // Merged, any name serves: the first output is the mask.
  EXPECT_NO_THROW(prepare_erb_decoder(plane_mean_decoder("mask"), *doc.section("df"), *doc.section("noisemodel"), 1,
                                      MaskReduction::max));
}

TEST(GraphPreparation, FailuresNameTheGraph) {
  const ini_document doc = ini_document::parse(test::example_config_text());
  const ini_section& df = *doc.section("df");
  const ini_section& noisemodel = *doc.section("noisemodel");
  try {
    prepare_df_decoder({}, df, noisemodel, 1);
    ADD_FAILURE();
  } catch (const error& e) {
    EXPECT_EQ(e.message(), "Could not prepare the DF decoder graph (df_dec.onnx)");
    EXPECT_NE(e.cause(), nullptr);
  }
  // A missing key is met after the graph is read.
  const ini_document without = ini_document::parse("[df]\nnb_erb = 32\n[noisemodel]\n");
  try {
    prepare_encoder(test::load("identity.tar.gz").enc_bytes, *without.section("df"), *without.section("noisemodel"),
                    1);
    ADD_FAILURE();
  } catch (const error& e) {
    EXPECT_NE(e.render().find("\"nb_df\""), std::string::npos) << e.render();
  }
}

}  // namespace
}  // namespace noisereducer
