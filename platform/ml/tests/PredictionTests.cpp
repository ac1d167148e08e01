// Predictions on tiny model folders: inputs checked against their
// descriptions, packed or passed as they are, outputs in new arrays or in
// backings (also backings that are inputs), states, multi-function folders,
// batches, threads and asynchronous calls.

#include "platform/ml/Errors/ModelError.h"
#include "platform/ml/Model/Model.h"
#include "platform/ml/Model/ModelAsset.h"
#include "platform/ml/testing/ModelFolderWriter.h"
#include "platform/onnxrt/Kernels/Simd.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Logging/Log.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace platform::ml {
namespace {

namespace fs = std::filesystem;
using Type = MultiArrayDataType;
using Code = ModelError::Code;

// Some tests below expect predictionFailed, which is also the value returned when nothing is
// thrown. ADD_FAILURE is what makes such a test fail then, so it must stay in front of the return.
Code codeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const ModelError& e) {
    return e.code();
  }
  ADD_FAILURE() << "no ModelError";
  return Code::predictionFailed;
}

// Fills by linear index, the last dimension running fastest. Fewer values than elements leave the
// rest at zero; more would run into the array's index check.
MultiArray floats(Shape shape, std::vector<float> values) {
  MultiArray a(std::move(shape), Type::float32);
  for (std::size_t i = 0; i < values.size(); ++i) a.setValue(static_cast<std::int64_t>(i), values[i]);
  return a;
}

// Reading by linear index skips padding and converts to double, so arrays of different strides and
// types can be compared by their values alone.
std::vector<double> valuesOf(const MultiArray& a) {
  std::vector<double> v;
  for (std::int64_t i = 0; i < a.count(); ++i) v.push_back(a[i]);
  return v;
}

// y = 2x + 1 over any [M, N].
constexpr const char* affineText = R"(
  <ir_version: 8, opset_import: ["" : 17]>
  g (float[M, N] x) => (float[M, N] y) {
    two = Constant <value_float = 2.0> ()
    one = Constant <value_float = 1.0> ()
    t = Mul(x, two)
    y = Add(t, one)
  }
)";

// The test framework builds a new fixture object for each test, so folders and captured log
// entries are not shared between tests.
class Prediction : public ::testing::Test {
 protected:
  // Load lines go to memory, not to the user's log.
  void SetUp() override {
    // The sinks are shared by the whole process, so the previous ones are kept here and put back
    // in TearDown; otherwise later tests would go on logging into this fixture's memory.
    savedSinks = log::sinks();
    log::setSinks({logged});
  }
  void TearDown() override { log::setSinks(savedSinks); }

  std::shared_ptr<log::MemorySink> logged = std::make_shared<log::MemorySink>();
  std::vector<std::shared_ptr<log::Sink>> savedSinks;
  PrivateTempFolder temp = PrivateTempFolder::create("ml-prediction-");

  fs::path folder(std::string_view name, std::vector<test::TestFunction> functions, ModelMetadata metadata = {}) {
    return test::writeModelFolder(temp.path(), name, functions, metadata);
  }
  // Constraints given here replace nothing in the graph, which takes any [M, N]; they only narrow
  // what the model's description allows.
  Model affine(std::map<std::string, MultiArrayConstraint> constraints = {}) {
    // One test may call this several times with the same temporary folder, and the counter gives
    // each model a folder name of its own.
    static int counter = 0;
    test::TestFunction f{.onnx = test::onnxFromText(affineText), .inputConstraints = std::move(constraints)};
    return Model::load(folder("Affine" + std::to_string(counter++), {f}));
  }
};

TEST_F(Prediction, RunsAndDescribesTheModel) {
  ModelMetadata metadata{.author = "Tirlow tests", .shortDescription = "affine", .versionString = "1.2",
                         .license = "GPL-3.0-or-later", .creatorDefined = {{"sampleRate", "16000"}}};
  test::TestFunction f{.onnx = test::onnxFromText(affineText)};
  Model model = Model::load(folder("Described", {f}, metadata), {.computeUnits = ComputeUnits::cpuOnly});

  const ModelDescription& d = model.modelDescription();
  EXPECT_EQ(d.metadata, metadata);
  // An assertion that ends the test, because the at() on the next line would throw without the
  // entry.
  ASSERT_EQ(d.inputDescriptionsByName.count("x"), 1u);
  const MultiArrayConstraint& x = d.inputDescriptionsByName.at("x").multiArrayConstraint;
  EXPECT_EQ(x.dataType, Type::float32);
  EXPECT_EQ(x.shapeConstraint.type, ShapeConstraintType::range);
  // The graph names its dimensions M and N without sizes, so each is described as a range from 1
  // with no upper bound.
  EXPECT_EQ(x.shapeConstraint.sizeRangeForDimension, (std::vector<SizeRange>{{1, std::nullopt}, {1, std::nullopt}}));
  EXPECT_EQ(d.outputDescriptionsByName.count("y"), 1u);
  EXPECT_TRUE(d.stateDescriptionsByName.empty());
  EXPECT_EQ(model.functionName(), "main");
  EXPECT_EQ(model.configuration().computeUnits, ComputeUnits::cpuOnly);

  auto out = model.prediction(DictionaryFeatureProvider({{"x", floats({2, 2}, {0, 1, -1, 0.5f})}}));
  ASSERT_TRUE(out.multiArray("y"));
  const MultiArray y = *out.multiArray("y");
  EXPECT_EQ(y.shape(), (Shape{2, 2}));
  EXPECT_TRUE(y.isContiguous());
  // Through 2x + 1 the inputs 0, 1, -1 and 0.5 give 1, 3, -1 and 2, which a float holds exactly,
  // so plain equality is enough.
  EXPECT_EQ(valuesOf(y), (std::vector<double>{1, 3, -1, 2}));
  // The result carries outputs only; the input x is not passed along.
  EXPECT_EQ(out.featureNames(), (std::set<std::string>{"y"}));
}

TEST_F(Prediction, FoldersFromTheModelBuilder) {
  onnxrt::test::ModelBuilder builder;
  builder.input("x", onnxrt::DataType::float32, {1, "T"})
      .output("y", onnxrt::DataType::float32, {1, "T"})
      .node("Relu", {"x"}, {"y"});
  Model model = Model::load(folder("Built", {{.onnx = builder.bytes()}}));
  auto out = model.prediction(DictionaryFeatureProvider({{"x", floats({1, 3}, {-1, 0, 2})}}));
  EXPECT_EQ(valuesOf(*out.multiArray("y")), (std::vector<double>{0, 0, 2}));
}

TEST_F(Prediction, ComputeUnitsAreLogged) {
  test::TestFunction f{.onnx = test::onnxFromText(affineText)};
  // The model itself is dropped, since the lines of interest are written while it loads.
  Model::load(folder("Logged", {f}), {.computeUnits = ComputeUnits::cpuAndNeuralEngine});
  bool found = false;
  for (const log::Entry& e : logged->entries()) {
    // Both words must stand in one entry: the units asked for and the processor. The search minds
    // case, so the "cpu" inside the unit's name does not count as "CPU".
    if (e.message.find("cpuAndNeuralEngine") != std::string::npos && e.message.find("CPU") != std::string::npos) {
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(Prediction, InputsAreCheckedAgainstTheirDescriptions) {
  struct Case {
    const char* name;
    MultiArrayConstraint constraint;
    Shape accepted;
    Shape refused;
  };
  const Case cases[] = {
      {"fixed", test::fixedConstraint(Type::float32, {1, 4}), {1, 4}, {1, 5}},
      {"fixed rank", test::fixedConstraint(Type::float32, {1, 4}), {1, 4}, {4}},
      {"enumerated", test::enumeratedConstraint(Type::float32, {{1, 4}, {1, 8}}), {1, 8}, {1, 6}},
      {"range above", test::rangeConstraint(Type::float32, {{1, 1}, {2, 6}}), {1, 6}, {1, 7}},
      {"range below", test::rangeConstraint(Type::float32, {{1, 1}, {2, 6}}), {1, 2}, {1, 1}},
      {"unbounded", test::rangeConstraint(Type::float32, {{1, 2}, {3, std::nullopt}}), {2, 3000}, {3, 3}},
  };
  // The graph would compute any of the two-dimensional shapes here, so their refusal must come
  // from the description. Both ends of a range are allowed: with {2, 6} the sizes 2 and 6 pass
  // while 1 and 7 do not. In the unbounded case 3000 passes, and {3, 3} fails by its first
  // dimension, which may be at most 2.
  for (const Case& c : cases) {
    Model model = affine({{"x", c.constraint}});
    auto ok = model.prediction(DictionaryFeatureProvider({{"x", MultiArray(c.accepted, Type::float32)}}));
    EXPECT_EQ(ok.multiArray("y")->shape(), c.accepted) << c.name;
    EXPECT_EQ(codeOf([&] { model.prediction(DictionaryFeatureProvider({{"x", MultiArray(c.refused, Type::float32)}})); }),
              Code::shapeNotAllowed)
        << c.name;
  }
  Model model = affine();
  EXPECT_EQ(codeOf([&] { model.prediction(DictionaryFeatureProvider({{"z", MultiArray({1, 1}, Type::float32)}})); }),
            Code::featureMissing);
  // An int32 array is not converted for a float32 input, unlike the half and double arrays of the
  // next test.
  EXPECT_EQ(codeOf([&] { model.prediction(DictionaryFeatureProvider({{"x", MultiArray({1, 1}, Type::int32)}})); }),
            Code::featureTypeMismatch);
}

TEST_F(Prediction, InputsOfOtherLayoutsAndTypesAreConverted) {
  Model model = affine();
  const std::vector<double> expected{1, 3, 5, 7, 9, -1, -3, -5, -7, -9};
  auto run = [&](const MultiArray& x) { return valuesOf(*model.prediction(DictionaryFeatureProvider({{"x", x}})).multiArray("y")); };

  // Rows padded to 16 elements.
  std::vector<float> padded(32, 1000.0f);
  // The padding holds 1000, so a run that ignored the strides would show 2001 among its results.
  MultiArray stridedX(padded.data(), {2, 5}, Type::float32, {16, 1});
  // Half and double precision.
  MultiArray halfX({2, 5}, Type::float16);
  MultiArray doubleX({2, 5}, Type::float64);
  for (std::int64_t i = 0; i < 10; ++i) {
    // Gives 0 to 4 in the first row and -1 to -5 in the second: i = 7 becomes -3, and 2 * -3 + 1 =
    // -5 is the eighth expected value. All of them are exact in half precision, so the three runs
    // can be compared with one list.
    const double v = i < 5 ? i : -(i - 4);
    stridedX.setValue(i, v);
    halfX.setValue(i, v);
    doubleX.setValue(i, v);
  }
  EXPECT_EQ(run(stridedX), expected);
  EXPECT_EQ(run(halfX), expected);
  EXPECT_EQ(run(doubleX), expected);
  EXPECT_EQ(padded[5], 1000.0f);  // inputs are never written
}

TEST_F(Prediction, IntegerFeaturesOverWideGraphIntegers) {
  // Lengths are 64-bit in the graph and int32 to callers.
  Model model = Model::load(folder("Lengths", {{.onnx = test::onnxFromText(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (int64[1] len, float[4] data) => (int64[1] next, int64[1] big, float[1] picked) {
      seven = Constant <value_int = 7> ()
      wide = Constant <value_int = 4294967296> ()
      next = Add(len, seven)
      big = Mul(len, wide)
      picked = Gather(data, len)
    }
  )")}}));
  // The description shows the type callers have to use, not the graph's own; the conversion
  // happens inside the prediction, on the way in and on the way out.
  EXPECT_EQ(model.modelDescription().inputDescriptionsByName.at("len").multiArrayConstraint.dataType, Type::int32);
  EXPECT_EQ(model.modelDescription().outputDescriptionsByName.at("next").multiArrayConstraint.dataType, Type::int32);
  MultiArray len({1}, Type::int32);
  const MultiArray data = floats({4}, {10, 11, 12, 13});
  // A new array is zeroed, so len is 0 here: next is 7, big is 0 and fits, and picked is data[0] =
  // 10.
  auto out = model.prediction(DictionaryFeatureProvider({{"len", len}, {"data", data}}));
  EXPECT_EQ(out.multiArray("next")->dataType(), Type::int32);
  EXPECT_EQ((*out.multiArray("next"))[0], 7);
  EXPECT_EQ((*out.multiArray("picked"))[0], 10);
  // 2^32 does not fit the int32 output; an index past the data is a failed run.
  len.setValue(0, 1);
  // With len at 1, big is 4294967296. Clamping it would hand out a wrong number, so the whole
  // prediction fails instead.
  EXPECT_EQ(codeOf([&] { model.prediction(DictionaryFeatureProvider({{"len", len}, {"data", data}})); }),
            Code::predictionFailed);
  len.setValue(0, 0);
  // The same model is run again after the failure, which must not have left it unusable.
  EXPECT_NO_THROW(model.prediction(DictionaryFeatureProvider({{"len", len}, {"data", data}})));
  len.setValue(0, 9);
  EXPECT_EQ(codeOf([&] { model.prediction(DictionaryFeatureProvider({{"len", len}, {"data", data}})); }),
            Code::predictionFailed);
}

TEST_F(Prediction, OutputBackingsTakeTheResults) {
  Model model = affine();
  const MultiArray x = floats({2, 3}, {0, 1, 2, 3, 4, 5});
  // A backing with padded rows keeps its padding.
  std::vector<float> storage(16, -7.0f);
  // Rows of 3 start 8 elements apart, so offsets 3 to 7 lie between them and must keep their -7.
  MultiArray backing(storage.data(), {2, 3}, Type::float32, {8, 1});
  PredictionOptions options;
  options.outputBackings.emplace("y", backing);
  auto out = model.prediction(DictionaryFeatureProvider({{"x", x}}), options);
  // The result holds the caller's own array and no copy, so the values can be read through either.
  EXPECT_TRUE(out.multiArray("y")->isSameArray(backing));
  EXPECT_EQ(valuesOf(backing), (std::vector<double>{1, 3, 5, 7, 9, 11}));
  EXPECT_EQ(storage[3], -7.0f);

  // A half-precision backing takes converted values.
  MultiArray half({2, 3}, Type::float16);
  // The options are reused, so the old entry has to go before the name y can stand for the half
  // array.
  options.outputBackings.clear();
  options.outputBackings.emplace("y", half);
  model.prediction(DictionaryFeatureProvider({{"x", x}}), options);
  EXPECT_EQ(valuesOf(half), (std::vector<double>{1, 3, 5, 7, 9, 11}));

  struct Case {
    const char* name;
    const char* output;
    MultiArray backing;
  };
  // The first backing has the right number of elements, 6, but the wrong shape. The second shows
  // that int32 is refused for a float output where half precision was converted. The third names
  // an output the model does not have.
  const Case refused[] = {
      {"shape", "y", MultiArray({3, 2}, Type::float32)},
      {"type", "y", MultiArray({2, 3}, Type::int32)},
      {"name", "z", MultiArray({2, 3}, Type::float32)},
  };
  for (const Case& c : refused) {
    PredictionOptions bad;
    bad.outputBackings.emplace(c.output, c.backing);
    EXPECT_EQ(codeOf([&] { model.prediction(DictionaryFeatureProvider({{"x", x}}), bad); }), Code::invalidOutputBacking)
        << c.name;
  }
}

TEST_F(Prediction, BackingsMayBeTheInputsTheyReplace) {
  // A decoder step: the new LSTM state is written into the arrays it read.
  Model decoder = Model::load(folder("Decoder", {{.onnx = test::onnxFromText(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (int32[1, 1] targets, float[1, 4] h_in, float[1, 4] c_in)
        => (float[1, 4] decoder, float[1, 4] h_out, float[1, 4] c_out) {
      t = Cast <to = 1> (targets)
      h_out = Add(h_in, t)
      c_out = Mul(c_in, h_in)
      decoder = Add(h_out, c_in)
    }
  )")}}));
  MultiArray targets({1, 1}, Type::int32);
  targets.setValue(0, 10);
  // Being const keeps the handle from being reassigned but does not protect the elements: the
  // prediction writes its results into this same array.
  const MultiArray h = floats({1, 4}, {1, 2, 3, 4});
  const MultiArray c = floats({1, 4}, {2, 2, 2, 2});
  PredictionOptions options;
  // The same array is now both the input h_in and the place for h_out, so the runtime may not
  // write it while another node still needs the old values.
  options.outputBackings.emplace("h_out", h);
  options.outputBackings.emplace("c_out", c);
  auto out = decoder.prediction(DictionaryFeatureProvider({{"targets", targets}, {"h_in", h}, {"c_in", c}}), options);
  EXPECT_EQ(valuesOf(h), (std::vector<double>{11, 12, 13, 14}));
  // c_out multiplies by h as it was before the step: 2 * 1 = 2. Had the new h been stored first,
  // the first value would be 2 * 11 = 22.
  EXPECT_EQ(valuesOf(c), (std::vector<double>{2, 4, 6, 8}));  // from the old h
  EXPECT_EQ(valuesOf(*out.multiArray("decoder")), (std::vector<double>{13, 14, 15, 16}));
  EXPECT_TRUE(out.multiArray("h_out")->isSameArray(h));

  // Outputs that are views of the inputs (a reshape), written back over
  // each other's inputs.
  Model swap = Model::load(folder("Swap", {{.onnx = test::onnxFromText(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[2, 1] a_in, float[2, 1] b_in) => (float[1, 2] a_out, float[1, 2] b_out) {
      shape = Constant <value_ints = [1, 2]> ()
      a_out = Reshape(b_in, shape)
      b_out = Reshape(a_in, shape)
    }
  )")}}));
  const MultiArray a = floats({2, 1}, {1, 2});
  const MultiArray b = floats({2, 1}, {3, 4});
  PredictionOptions swapped;
  // A second array over the memory of a, with the shape of the output. It is not the same array as
  // a, so an overlap can only be noticed by comparing memory, not by isSameArray.
  swapped.outputBackings.emplace("a_out", MultiArray(a.dataPointer(), {1, 2}, Type::float32, {2, 1}));
  swapped.outputBackings.emplace("b_out", MultiArray(b.dataPointer(), {1, 2}, Type::float32, {2, 1}));
  // Each output may still point into an input that the other output is about to overwrite. Written
  // one after the other, a would become {3, 4} and b would then read those back, leaving both at
  // {3, 4}; the values must be set aside before the first write.
  swap.prediction(DictionaryFeatureProvider({{"a_in", a}, {"b_in", b}}), swapped);
  EXPECT_EQ(valuesOf(a), (std::vector<double>{3, 4}));
  EXPECT_EQ(valuesOf(b), (std::vector<double>{1, 2}));
}

// Adds x to the state and also returns the sum as y, so that a test can follow the state through
// an ordinary output.
constexpr const char* accumulateText = R"(
  <ir_version: 8, opset_import: ["" : 17]>
  g (float[1, 3] x, float[1, 3] acc_in) => (float[1, 3] y, float[1, 3] acc_out) {
    acc_out = Add(acc_in, x)
    y = Identity(acc_out)
  }
)";

constexpr const char* doubleText = R"(
  <ir_version: 8, opset_import: ["" : 17]>
  g (float[1, 3] acc_in) => (float[1, 3] y, float[1, 3] acc_out) {
    two = Constant <value_float = 2.0> ()
    acc_out = Mul(acc_in, two)
    y = Identity(acc_out)
  }
)";

// Its only graph output is the state's new value, which leaves no ordinary output at all.
constexpr const char* resetText = R"(
  <ir_version: 8, opset_import: ["" : 17]>
  g (float[1, 3] acc_in) => (float[1, 3] acc_out) {
    zero = Constant <value_float = 0.0> ()
    acc_out = Mul(acc_in, zero)
  }
)";

TEST_F(Prediction, StatesCarryOverAndAreSharedByFunctions) {
  // Ties the graph's input acc_in and output acc_out together under the state name acc. All three
  // functions use the same name, type and shape, which lets one state serve them all.
  const StateMetadata acc = test::stateOf("acc", Type::float32, {1, 3}, "acc_in", "acc_out");
  const fs::path path = folder("Stateful", {{.name = "prefill", .onnx = test::onnxFromText(accumulateText), .states = {acc}},
                                            {.name = "generate", .onnx = test::onnxFromText(doubleText), .states = {acc}},
                                            {.name = "reset", .onnx = test::onnxFromText(resetText), .states = {acc}}});
  Model prefill = Model::load(path, {.functionName = "prefill"});
  Model generate = Model::load(path, {.functionName = "generate"});
  ASSERT_EQ(prefill.modelDescription().stateDescriptionsByName.count("acc"), 1u);
  EXPECT_EQ(prefill.modelDescription().stateDescriptionsByName.at("acc").type, FeatureType::state);
  // The two graph ends of a state are hidden from callers, who reach it through the State object
  // and not as features.
  EXPECT_EQ(prefill.modelDescription().inputDescriptionsByName.count("acc_in"), 0u);
  EXPECT_EQ(prefill.modelDescription().outputDescriptionsByName.count("acc_out"), 0u);

  // Made by generate but first used by prefill: a state is not bound to the function that created
  // it.
  State state = generate.makeState();
  EXPECT_EQ(state.stateNames(), std::vector<std::string>{"acc"});
  const DictionaryFeatureProvider x({{"x", floats({1, 3}, {1, 2, 3})}});
  prefill.prediction(x, state);
  prefill.prediction(x, state);
  auto out = generate.prediction(DictionaryFeatureProvider(), state);
  // Two prefill calls leave {2, 4, 6} in the state, and generate doubles that to {4, 8, 12}.
  EXPECT_EQ(valuesOf(*out.multiArray("y")), (std::vector<double>{4, 8, 12}));
  EXPECT_FALSE(out.multiArray("acc_out"));
  state.withMultiArray("acc", [](const MultiArray& buffer) {
    EXPECT_EQ(valuesOf(buffer), (std::vector<double>{4, 8, 12}));
    // Writing to the buffer changes the state itself. The next prefill starts from {100, 8, 12}
    // and adds {1, 2, 3}, which gives {101, 10, 15}.
    buffer.setValue(0, 100);
  });
  out = prefill.prediction(x, state);
  EXPECT_EQ(valuesOf(*out.multiArray("y")), (std::vector<double>{101, 10, 15}));

  // A function may give nothing but its new state.
  Model reset = Model::load(path, {.functionName = "reset"});
  EXPECT_TRUE(reset.modelDescription().outputDescriptionsByName.empty());
  EXPECT_TRUE(reset.prediction(DictionaryFeatureProvider(), state).featureNames().empty());
  EXPECT_EQ(valuesOf(state.multiArray("acc")), (std::vector<double>{0, 0, 0}));

  // Without a state every call starts from zeros.
  EXPECT_EQ(valuesOf(*prefill.prediction(x).multiArray("y")), (std::vector<double>{1, 2, 3}));
  // The second call gives the same as the first; a value kept between calls would make it {2, 4,
  // 6}.
  EXPECT_EQ(valuesOf(*prefill.prediction(x).multiArray("y")), (std::vector<double>{1, 2, 3}));

  // A state of another shape does not fit.
  const StateMetadata wide = test::stateOf("acc", Type::float32, {1, 4}, "acc_in", "acc_out");
  Model other = Model::load(folder("Wide", {{.onnx = test::onnxFromText(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[1, 4] acc_in) => (float[1, 4] y, float[1, 4] acc_out) {
      acc_out = Identity(acc_in)
      y = Identity(acc_in)
    }
  )"), .states = {wide}}}));
  // The name and type agree, but the four columns do not fit the three of prefill.
  EXPECT_EQ(codeOf([&] { prefill.prediction(x, other.makeState()); }), Code::invalidState);
  EXPECT_EQ(codeOf([&] { (void)state.multiArray("nothing"); }), Code::invalidState);
}

// A cache of six rows: "write" puts the square roots of a row (no longer
// exact in halves) at pos and sums the new cache over rows in single
// precision, which shows a value not rounded as the state's type would;
// "peek" passes the cache on unchanged. `picked` reads one row of the new
// cache.
constexpr const char* cacheWriteText = R"(
  <ir_version: 8, opset_import: ["" : 17]>
  g (CACHE[1, 2] row, int64[1, 1] pos, int64[1] pick, CACHE[6, 2] cache_in) => (float[2] total, CACHE[1, 2] picked, CACHE[6, 2] cache_out) {
    root = Sqrt(row)
    cache_out = ScatterND(cache_in, pos, root)
    axes = Constant <value_ints = [0]> ()
    sum = ReduceSum <keepdims = 0> (cache_out, axes)
    total = Cast <to = 1> (sum)
    picked = Gather(cache_out, pick)
  }
)";

// The total is summed from cache_in, so it shows what the state held when the call began.
constexpr const char* cachePeekText = R"(
  <ir_version: 8, opset_import: ["" : 17]>
  g (CACHE[6, 2] cache_in) => (float[2] total, CACHE[6, 2] cache_out) {
    axes = Constant <value_ints = [0]> ()
    sum = ReduceSum <keepdims = 0> (cache_in, axes)
    total = Cast <to = 1> (sum)
    cache_out = Identity(cache_in)
  }
)";

struct CacheModels {
  Model write, peek;
};

// Puts the element type in place of each CACHE, as ONNX text cannot leave it open; single
// precision is spelled "float" there. The search restarts from the beginning every time and ends
// because neither replacement contains the word again.
std::string withCacheType(std::string text, Type type) {
  const std::string name = type == Type::float16 ? "float16" : "float";
  for (std::size_t at; (at = text.find("CACHE")) != std::string::npos;) text.replace(at, 5, name);
  return text;
}

MultiArray arrayOf(Type type, Shape shape, std::vector<double> values) {
  MultiArray a(std::move(shape), type);
  for (std::size_t i = 0; i < values.size(); ++i) a.setValue(static_cast<std::int64_t>(i), values[i]);
  return a;
}

// pos and pick are int32 features although the graph declares them as int64, as in the test of
// wide integers above. The {1, 1} shape of pos gives ScatterND one index of length one, so it
// replaces a whole row and not a single element.
DictionaryFeatureProvider cacheWrite(Type type, std::vector<double> row, int pos, int pick = 0) {
  return DictionaryFeatureProvider({{"row", arrayOf(type, {1, 2}, std::move(row))},
                                    {"pos", arrayOf(Type::int32, {1, 1}, {double(pos)})},
                                    {"pick", arrayOf(Type::int32, {1}, {double(pick)})}});
}

// The values are copied out inside the body, so no handle to the buffer remains afterwards. With
// multiArray the buffer would be handed out and the state would then be copied on every
// prediction.
std::vector<double> stateValues(const State& state) {
  return state.withMultiArray("cache", [](const MultiArray& buffer) { return valuesOf(buffer); });
}

TEST_F(Prediction, StatesUpdatedInPlaceEqualStatesCopiedBack) {
  // A state whose buffer was handed out is copied in and out on every
  // prediction; the other is updated where the runtime keeps it. Both
  // must give the same results at every step and hold the same values at
  // the end, also through a second handle, a write between predictions and
  // a function passing the state on.
  for (Type type : {Type::float16, Type::float32}) {
    SCOPED_TRACE(name(type));
    const StateMetadata cache = test::stateOf("cache", type, {6, 2}, "cache_in", "cache_out");
    static int counter = 0;
    const fs::path path = folder("Cache" + std::to_string(counter++),
                                 {{.name = "write", .onnx = test::onnxFromText(withCacheType(cacheWriteText, type)),
                                   .states = {cache}},
                                  {.name = "peek", .onnx = test::onnxFromText(withCacheType(cachePeekText, type)),
                                   .states = {cache}}});
    Model write = Model::load(path, {.functionName = "write"});
    Model peek = Model::load(path, {.functionName = "peek"});
    State kept = write.makeState();
    // A second handle to the same state, not a copy; the loop alternates between the two to show
    // that they see each other's updates.
    const State alias = kept;
    State copied = write.makeState();
    // Taking the buffer here is what puts the second state on the copying path, so it must happen
    // before the loop.
    const MultiArray reference = copied.multiArray("cache");
    struct Step {
      bool peek;
      std::vector<double> row;
      int pos;
    };
    // The first writes fill rows 0 and 1; later ones write both again, and row 5, the last, as
    // well. Peeks lie between them so that a state passed on unchanged is followed by further
    // writes.
    const Step steps[] = {{false, {2, 3}, 0}, {false, {5, 7}, 1}, {true, {}, 0}, {false, {11, 13}, 0},
                          {false, {17, 19}, 5}, {true, {}, 0}, {false, {23, 29}, 1}};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      SCOPED_TRACE(i);
      const Step& step = steps[i];
      const State& used = i % 2 ? alias : kept;
      const auto a = step.peek ? peek.prediction(DictionaryFeatureProvider(), used)
                               : write.prediction(cacheWrite(type, step.row, step.pos), used);
      const auto b = step.peek ? peek.prediction(DictionaryFeatureProvider(), copied)
                               : write.prediction(cacheWrite(type, step.row, step.pos), copied);
      EXPECT_EQ(valuesOf(*a.multiArray("total")), valuesOf(*b.multiArray("total")));
      // The peek function has no picked output to compare.
      if (!step.peek) {
        EXPECT_EQ(valuesOf(*a.multiArray("picked")), valuesOf(*b.multiArray("picked")));
      }
      if (i == 3) {
        // Element 4 is row 2, column 0, a row that no step writes, so the 100 must still be there
        // at the end. The reference gets the same change to keep both states equal.
        kept.withMultiArray("cache", [](const MultiArray& buffer) { buffer.setValue(4, 100); });
        reference.setValue(4, 100);
      }
      // Right after predictions (the state held where the runtime keeps
      // it): a body that refuses before writing leaves the state as it
      // was; one that writes every element replaces it.
      if (i == 1) {
        // The body's own exception must come out unchanged. Nothing is done to the other state
        // here, so the comparison in the next step shows whether this one was altered.
        EXPECT_THROW(kept.overwritingMultiArray("cache",
                                                [](const MultiArray&) { throw std::runtime_error("refused"); }),
                     std::runtime_error);
      }
      if (i == 2) {
        // The previous contents need not be there when the body runs, so it has to write all 12
        // elements, as this loop does.
        alias.overwritingMultiArray("cache", [](const MultiArray& buffer) {
          for (std::int64_t e = 0; e < buffer.count(); ++e) buffer.setValue(e, static_cast<double>(e + 1));
        });
        for (std::int64_t e = 0; e < reference.count(); ++e) reference.setValue(e, static_cast<double>(e + 1));
      }
    }
    // The step at i = 3 writes the root of 11 to row 0 and nothing replaces it afterwards. Halves
    // between 2 and 4 lie 1/512 apart, so 3.31662... becomes 1698 / 512 = 3.31640625.
    const double root11 = type == Type::float16 ? 3.31640625 : double(std::sqrt(11.0f));
    EXPECT_EQ(valuesOf(reference)[0], root11);
    EXPECT_EQ(valuesOf(reference)[4], 100);
    // This check comes before the next one, because multiArray hands out the buffer and so ends
    // the state's in-place handling.
    EXPECT_EQ(stateValues(kept), valuesOf(reference));
    EXPECT_EQ(valuesOf(alias.multiArray("cache")), valuesOf(reference));
  }
}

TEST_F(Prediction, AFailedPredictionLeavesTheStateAsItWas) {
  for (Type type : {Type::float16, Type::float32}) {
    SCOPED_TRACE(name(type));
    const StateMetadata cache = test::stateOf("cache", type, {6, 2}, "cache_in", "cache_out");
    static int counter = 0;
    Model write = Model::load(folder("Failing" + std::to_string(counter++),
                                     {{.onnx = test::onnxFromText(withCacheType(cacheWriteText, type)),
                                       .states = {cache}}}));
    State state = write.makeState();
    // The roots of 4 and 9 are exact in both types, so row 2 holds 2 and 3 and the other rows are
    // zero.
    write.prediction(cacheWrite(type, {4, 9}, 2), state);
    const std::vector<double> before = stateValues(state);
    PredictionOptions misfit;
    // The output total has two elements, so three cannot fit.
    misfit.outputBackings.emplace("total", MultiArray({3}, type));
    struct Case {
      const char* name;
      int pos, pick;
      const PredictionOptions* options;
      Code code;
    };
    const PredictionOptions none;
    // The cases fail at different stages. Row 6 does not exist, so the first fails in ScatterND
    // itself. The second writes row 3 properly and fails afterwards in Gather, when the cache may
    // already be changed in place. The third fails over the caller's array and not over a node.
    const Case cases[] = {
        {"the write's own index", 6, 0, &none, Code::predictionFailed},
        {"a later node", 3, 6, &none, Code::predictionFailed},
        {"a backing that does not fit", 3, 0, &misfit, Code::invalidOutputBacking},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(codeOf([&] { write.prediction(cacheWrite(type, {16, 25}, c.pos, c.pick), state, *c.options); }),
                c.code);
      // Read both by the next prediction and through the buffer.
      const auto next = write.prediction(cacheWrite(type, {0, 0}, 5), state);
      // The sums over the rows are just row 2. A leftover of the failed write would add the roots
      // of 16 and 25 and give {6, 8}.
      EXPECT_EQ(valuesOf(*next.multiArray("total")), (std::vector<double>{2, 3}));
      EXPECT_EQ(stateValues(state), before);
    }
  }
}

TEST_F(Prediction, FunctionsOfOneFolderLoadOnTheirOwn) {
  // The frame count is fixed in each graph, and the factor differs from function to function, so
  // both the description and the result tell which function was loaded.
  auto scaled = [](int frames, int factor) {
    return test::onnxFromText("<ir_version: 8, opset_import: [\"\" : 17]>\n"
                              "g (float[1, 2, " + std::to_string(frames) + "] mel) => (float[1, 2, " +
                              std::to_string(frames) + "] encoder) {\n  k = Constant <value_float = " +
                              std::to_string(factor) + ".0> ()\n  encoder = Mul(mel, k)\n}\n");
  };
  const fs::path path = folder("Encoder", {{.name = "main", .onnx = scaled(15, 1)},
                                           {.name = "enc_10000ms", .onnx = scaled(10, 10)},
                                           {.name = "enc_5000ms", .onnx = scaled(5, 5)}});
  const ModelAsset asset = ModelAsset::fromFolder(path);
  // The order is the one the functions were written in; sorted by name, enc_10000ms would come
  // first.
  EXPECT_EQ(asset.functionNames(), (std::vector<std::string>{"main", "enc_10000ms", "enc_5000ms"}));
  EXPECT_EQ(asset.defaultFunctionName(), "main");

  struct Case {
    std::optional<std::string> function;
    std::int64_t frames;
    double factor;
  };
  // Without a function name the default is loaded, here main with 15 frames and factor 1.
  for (const Case& c : {Case{std::nullopt, 15, 1}, Case{"enc_5000ms", 5, 5}, Case{"enc_10000ms", 10, 10}}) {
    Model model = Model::load(path, {.functionName = c.function});
    const Shape shape{1, 2, c.frames};
    EXPECT_EQ(model.modelDescription().inputDescriptionsByName.at("mel").multiArrayConstraint.shape, shape);
    MultiArray mel(shape, Type::float32);
    for (std::int64_t i = 0; i < mel.count(); ++i) mel.setValue(i, 1);
    auto out = model.prediction(DictionaryFeatureProvider({{"mel", mel}}));
    // The input is all ones, so each output element equals the factor; looking at the last one
    // shows that the run reached the end of the array.
    EXPECT_EQ((*out.multiArray("encoder"))[mel.count() - 1], c.factor);
  }
  EXPECT_EQ(codeOf([&] { Model::load(path, {.functionName = "enc_20000ms"}); }), Code::functionNotFound);
}

TEST_F(Prediction, BatchesRunInOrder) {
  Model model = affine();
  std::vector<DictionaryFeatureProvider> items;
  // Each item has different values, so results in another order would be noticed: item 2 holds {2,
  // -2} and must give {5, -3}.
  for (int i = 0; i < 3; ++i) items.emplace_back(DictionaryFeatureProvider::Dictionary{{"x", floats({1, 2}, {float(i), float(-i)})}});
  const ArrayBatchProvider results = model.predictions(ArrayBatchProvider(items));
  ASSERT_EQ(results.count(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto y = results.features(i).featureValue("y");
    ASSERT_TRUE(y);
    EXPECT_EQ(valuesOf(y->multiArrayValue()), (std::vector<double>{2.0 * i + 1, -2.0 * i + 1}));
  }
  PredictionOptions backed;
  // The backing fits a single item in shape and type, yet a batch refuses it, since one array
  // cannot hold the results of three items.
  backed.outputBackings.emplace("y", MultiArray({1, 2}, Type::float32));
  EXPECT_EQ(codeOf([&] { model.predictions(ArrayBatchProvider(items), backed); }), Code::invalidOutputBacking);
}

TEST_F(Prediction, ThreadsPredictAtOnce) {
  Model model = affine();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run.
    threads.emplace_back([&, t] {
      for (int k = 0; k < 50; ++k) {
        // Each call has a number of its own, so a value from another thread's call would be seen.
        // The largest, 7049, gives 14099, which a float holds exactly.
        const float v = static_cast<float>(t * 1000 + k);
        auto out = model.prediction(DictionaryFeatureProvider({{"x", floats({1, 64}, std::vector<float>(64, v))}}));
        const MultiArray y = *out.multiArray("y");
        for (std::int64_t i = 0; i < y.count(); ++i) {
          if (y[i] != 2.0 * v + 1) ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Mismatches are counted atomically in the threads and checked here, after the joins, when no
  // thread can still add to them.
  EXPECT_EQ(wrong.load(), 0);
}

// The caller's thread count (below 1 counts as 1; none: every core) splits
// a prediction's work without changing its results.
TEST_F(Prediction, TheCallerChoosesTheThreadCount) {
  std::vector<float> values(512 * 512);
  // Multiples of a quarter up to 244, for which 2x + 1 is exact in single precision, so every
  // thread count must give exactly the same numbers.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 977) * 0.25f;
  const MultiArray x = floats({512, 512}, values);
  const std::optional<int> counts[] = {std::nullopt, 1, 3, 0, -5};
  for (const auto& count : counts) {
    SCOPED_TRACE(count ? std::to_string(*count) : "every core");
    test::TestFunction f{.onnx = test::onnxFromText(affineText)};
    static int counter = 0;
    Model model = Model::load(folder("Threads" + std::to_string(counter++), {f}), {.intraOpThreads = count});
    // The configuration returns the number as the caller gave it, also 0 and -5; treating them as
    // 1 does not show here.
    EXPECT_EQ(model.configuration().intraOpThreads, count);
    const MultiArray y = *model.prediction(DictionaryFeatureProvider({{"x", x}})).multiArray("y");
    int wrong = 0;
    // Each comparison adds 0 or 1, so a failure reports one count and not a message for each of
    // the 262144 elements.
    for (std::int64_t i = 0; i < y.count(); ++i) wrong += y[i] != 2.0 * values[static_cast<std::size_t>(i)] + 1;
    EXPECT_EQ(wrong, 0);
  }
}

// A model whose metadata allows reduced precision runs its products on
// bfloat16 weights where the processor computes them: close to float32, and
// exactly float32 without the key or with any other value.
TEST_F(Prediction, MetadataAllowsReducedPrecision) {
  std::vector<float> w(64 * 64), xs(8 * 64);
  // In steps of 1/1024 most weights fall between two bfloat16 values, which lie 1/128 apart from 1
  // to 2, so that rounding them shows in the products.
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = 1.0f + static_cast<float>(i % 97) / 1024.0f;
  for (std::size_t i = 0; i < xs.size(); ++i) xs[i] = 0.5f + static_cast<float>(i % 89) / 4096.0f;
  onnxrt::test::ModelBuilder builder;
  builder.input("x", onnxrt::DataType::float32, {8, 64})
      .initializer("w", onnxrt::Tensor::of<float>({64, 64}, w))
      .node("MatMul", {"x", "w"}, {"y"})
      .output("y", onnxrt::DataType::float32, {8, 64});
  const MultiArray x = floats({8, 64}, xs);
  // An empty choice leaves the decision to the metadata; true or false overrides it. Each call
  // needs a new name because it writes its own model folder.
  auto run = [&](const char* name, std::map<std::string, std::string> creator, std::optional<bool> choice = {}) {
    ModelMetadata metadata{.creatorDefined = std::move(creator)};
    Model model = Model::load(folder(name, {{.onnx = builder.bytes()}}, metadata), {.reducedPrecision = choice});
    return valuesOf(*model.prediction(DictionaryFeatureProvider({{"x", x}})).multiArray("y"));
  };
  const std::vector<double> full = run("Full", {});
  const std::vector<double> other = run("Other", {{std::string(reducedPrecisionKey), "float16"}});
  const std::vector<double> reduced = run("Reduced", {{std::string(reducedPrecisionKey), "reduced"}});
  // Equality is exact here: the key with any value other than "reduced" must not change the
  // results at all.
  EXPECT_EQ(full, other);
  // The caller's choice overrides the metadata either way.
  EXPECT_EQ(run("ReducedRefused", {{std::string(reducedPrecisionKey), "reduced"}}, false), full);
  EXPECT_EQ(run("FullReduced", {}, true), reduced);
  double worst = 0;
  // The largest relative error. Weights and inputs are all positive, so no element of full is zero
  // and no sum loses digits by cancellation; rounding a weight to the nearest bfloat16 moves it by
  // at most 1/256, which fits the limit of 0.01 below.
  for (std::size_t i = 0; i < full.size(); ++i) worst = std::max(worst, std::fabs(reduced[i] - full[i]) / std::fabs(full[i]));
  // Where the processor has the instructions, a difference must appear, or the reduced path was
  // not taken. Elsewhere the setting must have no effect, and the results are equal to the last
  // bit.
  if (onnxrt::simd::hasBf16512()) {
    EXPECT_GT(worst, 0.0);
  } else {
    EXPECT_EQ(worst, 0.0);
  }
  EXPECT_LT(worst, 1e-2);
}

TEST_F(Prediction, AsynchronousPredictionsTakeTheirInputsAtOnce) {
  Model model = affine();
  std::future<DictionaryFeatureProvider> pending;
  {
    // The provider and the caller's handle to its array are gone at the end of this block,
    // possibly before the prediction runs, so the call has to hold on to the input itself.
    DictionaryFeatureProvider input({{"x", floats({1, 2}, {1, 2})}});
    pending = model.predictionAsync(input);
  }
  EXPECT_EQ(valuesOf(*pending.get().multiArray("y")), (std::vector<double>{3, 5}));
  // A missing input does not throw here, outside codeOf; the error is kept in the future and
  // thrown by get().
  auto missing = model.predictionAsync(DictionaryFeatureProvider());
  EXPECT_EQ(codeOf([&] { missing.get(); }), Code::featureMissing);
}

}  // namespace
}  // namespace platform::ml
