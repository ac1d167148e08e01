// LS-EEND metadata, state, model input and the model over the generated
// scripted and broken models.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Dezerezizi/Diarization/LSEEND/LSEENDInput.h"
#include "Dezerezizi/Foundation/ANEMemoryUtils.h"
#include "Dezerezizi/tests/Diarization/LseendTestSupport.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "platform/ml/Errors/ModelError.h"

namespace dezerezizi {
namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

std::string metadataJson(const LSEENDMetadata& m) { return platform::json::dump(platform::json::encode(m)); }

// ---- metadata ----

TEST(LseendMetadata, DerivedSizes) {
  LSEENDMetadata m = testing::lseendMetadata();
  // The derived size is computed from the current fields: narrowing the context to 7 changes the
  // input from 115 mel frames to 105 without any further call.
  m.contextSize = 7;
  EXPECT_EQ(m.inputMelFrames(), 105);
  EXPECT_EQ(testing::lseendMetadata().inputMelFrames(), 115);
  for (const auto& [window, fft] :
       std::vector<std::pair<std::int64_t, std::int64_t>>{{400, 512}, {512, 512}, {513, 1024}, {1, 1}, {200, 256}}) {
    // The FFT size is the smallest power of two that is not below the window: 400 gives 512, 512
    // stays as it is and 513 jumps to 1024.
    m.winLength = window;
    EXPECT_EQ(m.nFFT(), fft) << window;
  }
  EXPECT_EQ(testing::lseendMetadata().headDim(), 64);
}

TEST(LseendMetadata, SnakeCaseKeys) {
  // Words after the first are capitalized and joined, runs of inner underscores count as one, and
  // leading and trailing underscores are kept. A key without underscores passes unchanged;
  // lowercasing it would turn chunkSize into chunksize and break the camel case style.
  for (const auto& [key, camel] :
       std::vector<std::pair<std::string, std::string>>{{"chunk_size", "chunkSize"},
                                                        {"frame_duration_seconds", "frameDurationSeconds"},
                                                        {"enc_n_layers", "encNLayers"},
                                                        {"max_nspks", "maxNspks"},
                                                        {"chunkSize", "chunkSize"},
                                                        {"CHUNK_SIZE", "chunkSize"},
                                                        {"conv__kernel_size", "convKernelSize"},
                                                        {"_max_speakers_", "_maxSpeakers_"},
                                                        {"__hop", "__hop"},
                                                        {"_", "_"},
                                                        {"", ""}}) {
    EXPECT_EQ(camelCaseFromSnakeCase(key), camel) << key;
  }
}

TEST(LseendMetadata, BothKeyStylesReachEveryField) {
  // Values other than the helper's defaults are used, so a field that is skipped in decoding is
  // more likely to show in the comparison.
  const LSEENDMetadata m = testing::lseendMetadata(12, 8);
  const std::string camel = metadataJson(m);
  EXPECT_EQ(LSEENDMetadata::decode(camel), m);
  std::string snake;
  // Builds the snake case form by rewriting the whole JSON text: each capital becomes an
  // underscore and its small letter, so encNLayers turns into enc_n_layers. This works on the full
  // text because the values are numbers without capitals.
  for (char c : camel) {
    if (c >= 'A' && c <= 'Z') {
      snake += '_';
      snake += static_cast<char>(c - 'A' + 'a');
    } else {
      snake += c;
    }
  }
  EXPECT_EQ(LSEENDMetadata::decode(snake), m);
}

TEST(LseendMetadata, EncodingWritesTheCamelCaseFieldsInOrder) {
  const auto value = platform::json::encode(testing::lseendMetadata());
  // Collected in a vector and not a set, so the order of the fields is checked along with their
  // names.
  std::vector<std::string> keys;
  for (const auto& [key, v] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"chunkSize", "frameDurationSeconds", "maxSpeakers", "sampleRate", "maxNspks",
                                      "hopLength", "winLength", "nMels", "contextSize", "subsampling", "convDelay",
                                      "nUnits", "nHeads", "encNLayers", "decNLayers", "convKernelSize"}));
}

TEST(LseendMetadata, EachMissingOrMistypedKeyFails) {
  const auto full = platform::json::encode(testing::lseendMetadata());
  for (const auto& [key, value] : full.items()) {
    SCOPED_TRACE(key);
    // Each round edits its own copy, since erasing from `full` would disturb the loop that walks
    // over it.
    auto without = full;
    without.erase(key);
    try {
      (void)LSEENDMetadata::decode(platform::json::dump(without));
      ADD_FAILURE() << "decoded without " << key;
    } catch (const platform::json::DecodingError& e) {
      EXPECT_EQ(e.kind(), platform::json::DecodingError::Kind::keyNotFound);
      // The message must name the missing key, so that a faulty model file can be diagnosed from
      // the error alone.
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
    auto mistyped = full;
    // Every field is numeric, so a string in its place has to fail in decoding and not be read as
    // zero.
    mistyped[key] = "ten";
    EXPECT_THROW((void)LSEENDMetadata::decode(platform::json::dump(mistyped)), platform::json::DecodingError);
  }
}

TEST(LseendMetadata, LimitsAreChecked) {
  struct Case {
    // Each case breaks the metadata through one function and states the field and value that the
    // error must report.
    std::function<void(LSEENDMetadata&)> change;
    std::string text;
  };
  // NaN needs a case of its own because it compares false with everything: a test such as `value
  // <= 0` would let it pass. Infinity passes a lower bound in the same way.
  const std::vector<Case> cases{
      {[](auto& m) { m.chunkSize = 0; }, "chunkSize = 0"},
      {[](auto& m) { m.subsampling = 0; }, "subsampling = 0"},
      {[](auto& m) { m.hopLength = 0; }, "hopLength = 0"},
      {[](auto& m) { m.nHeads = 0; }, "nHeads = 0"},
      {[](auto& m) { m.maxSpeakers = 0; }, "maxSpeakers = 0"},
      {[](auto& m) { m.maxNspks = 0; }, "maxNspks = 0"},
      {[](auto& m) { m.winLength = 0; }, "winLength = 0"},
      {[](auto& m) { m.nMels = 0; }, "nMels = 0"},
      {[](auto& m) { m.sampleRate = -16000; }, "sampleRate = -16000"},
      {[](auto& m) { m.convDelay = -1; }, "convDelay = -1"},
      {[](auto& m) { m.encNLayers = -2; }, "encNLayers = -2"},
      {[](auto& m) { m.frameDurationSeconds = 0; }, "frameDurationSeconds = 0"},
      {[](auto& m) { m.frameDurationSeconds = NAN; }, "frameDurationSeconds = nan"},
      {[](auto& m) { m.frameDurationSeconds = INFINITY; }, "frameDurationSeconds = inf"},
      // The record's 105-frame example: a right context of -2 frames.
      {[](auto& m) { m.contextSize = 7; }, "contextSize = 7"},
      {[](auto& m) {
         // With a single head, the head is as wide as the units, 2^20. The state array holds a
         // square of that width, so its size is 2^20 * 2^20 = 1099511627776 elements, which is
         // what the error reports.
         m.nUnits = std::int64_t{1} << 20;
         m.nHeads = 1;
       },
       "enc_kv elements = 1099511627776"},
      {[](auto& m) { m.nMels = std::int64_t{1} << 40; }, "features elements = 126443837194240"},
      {[](auto& m) { m.hopLength = std::int64_t{1} << 62; }, "audio chunk elements = 461168601842738790400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Fresh metadata for each case, so that the reported field can only be the one just changed.
    LSEENDMetadata m = testing::lseendMetadata();
    c.change(m);
    const auto error = testing::lseendErrorOf([&] { m.validate(); });
    // The last sizes are reported as products: 115 mel frames times 2^40 for the features, and
    // 2^62 times 100 for the audio chunk. The second exceeds a 64-bit integer, so the check must
    // not multiply in std::int64_t, where it could wrap to a harmless-looking number.
    EXPECT_EQ(error.kind(), LSEENDError::Kind::initializationFailed);
    EXPECT_EQ(error.message(), "Unsupported LS-EEND metadata: " + c.text);
  }
  // A conv delay of zero is valid, although -1 is refused above.
  EXPECT_NO_THROW(testing::lseendMetadata(0).validate());
}

TEST(LseendMetadata, ValuesBeyondWhatTheFamilyHasAreRefused) {
  struct Case {
    std::function<void(LSEENDMetadata&)> change;
    std::string text;
  };
  // Most values lie one step past their limit, such as 192001 or 65, so together with the accepted
  // bounds below they fix the exact edge.
  const std::vector<Case> cases{
      {[](auto& m) { m.sampleRate = 1'000'000'000'000; }, "sampleRate = 1000000000000"},
      {[](auto& m) { m.sampleRate = 192001; }, "sampleRate = 192001"},
      {[](auto& m) { m.maxSpeakers = 65; }, "maxSpeakers = 65"},
      {[](auto& m) { m.maxNspks = 1000; }, "maxNspks = 1000"},
      {[](auto& m) { m.winLength = 16001; }, "winLength = 16001"},
      {[](auto& m) { m.hopLength = 16001; }, "hopLength = 16001"},
      {[](auto& m) { m.nMels = 1025; }, "nMels = 1025"},
      {[](auto& m) {
         // The context is widened along with the subsampling, so the refusal concerns subsampling
         // itself and not a context too narrow for it.
         m.subsampling = 65;
         m.contextSize = 64;
       },
       "subsampling = 65"},
      {[](auto& m) { m.encNLayers = 257; }, "encNLayers = 257"},
      {[](auto& m) { m.decNLayers = 257; }, "decNLayers = 257"},
      {[](auto& m) { m.frameDurationSeconds = 11; }, "frameDurationSeconds = 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LSEENDMetadata m = testing::lseendMetadata();
    c.change(m);
    const auto error = testing::lseendErrorOf([&] { m.validate(); });
    EXPECT_EQ(error.kind(), LSEENDError::Kind::initializationFailed);
    EXPECT_EQ(error.message(), "Unsupported LS-EEND metadata: " + c.text);
  }
  // The bounds themselves are models the family can have.
  LSEENDMetadata widest = testing::lseendMetadata();
  // All of these limits are inclusive, and the model must pass with the five of them at their
  // maximum together.
  widest.maxSpeakers = widest.maxNspks = 64;
  widest.winLength = widest.hopLength = 16000;
  widest.frameDurationSeconds = 10;
  EXPECT_NO_THROW(widest.validate());
  // Starts again from the default metadata, so the highest sample rate is tested apart from the
  // other maxima.
  LSEENDMetadata fastest = testing::lseendMetadata();
  fastest.sampleRate = 192000;
  EXPECT_NO_THROW(fastest.validate());
}

// ---- state and input ----

std::vector<float> valuesOf(const MultiArray& array) {
  std::vector<float> out(static_cast<std::size_t>(array.count()));
  // Reads by element index and not through the raw data pointer, so the caller need not think
  // about strides.
  for (std::int64_t i = 0; i < array.count(); ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array[i]);
  return out;
}

TEST(LseendState, ShapesCloneAndCopy) {
  const LSEENDMetadata m = testing::lseendMetadata(3, 6);
  const LSEENDState state(m);
  const auto arrays = state.arrays();
  // The shapes stand in the order of arrays() and featureNames, since the loop pairs all three by
  // index. The second helper argument, 6, shows up as the speaker dimension of the fifth array,
  // the decoder's.
  const std::vector<platform::ml::Shape> shapes{{1, 1, 2, 64, 64}, {1, 1}, {1, 1, 1, 128}, {1, 128, 6},
                                                {1, 6, 2, 64, 64}, {1, 1}};
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    EXPECT_EQ(arrays[i].shape(), shapes[i]) << LSEENDState::featureNames[i];
    // The storage of every state array must start on a 64-byte boundary, and a new state must be
    // all zeros.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(arrays[i].dataPointer()) % 64, 0u);
    for (float v : valuesOf(arrays[i])) EXPECT_EQ(v, 0.0f);
  }
  // The state object is const, yet its elements can be written: it holds handles to the arrays,
  // and const does not extend to their contents.
  state.decRetKv.setValue(5, 2.5);
  const LSEENDState clone = state.clone();
  // Plain copying duplicates the handles and shares the storage; clone() allocates arrays of its
  // own. Code that wants to keep an old state must therefore clone it.
  const LSEENDState shared = state;
  EXPECT_TRUE(shared.decRetKv.isSameArray(state.decRetKv));
  EXPECT_FALSE(clone.decRetKv.isSameArray(state.decRetKv));
  EXPECT_EQ(clone.decRetKv[5], 2.5);
  state.decRetKv.setValue(5, 7);
  EXPECT_EQ(clone.decRetKv[5], 2.5) << "a clone is independent";
  // The receiver is the source and the argument the destination: the clone takes over the 7.
  // Reading the call the other way round would suggest that the state returns to 2.5.
  state.copy(clone);
  EXPECT_EQ(clone.decRetKv[5], 7);
  state.reset();
  EXPECT_EQ(state.decRetKv[5], 0);
  // Resetting zeroes the state's own arrays and leaves the clone alone, as copy transfers values
  // and does not link the two.
  EXPECT_EQ(clone.decRetKv[5], 7);
}

TEST(LseendInput, FeatureValues) {
  LSEENDInput input(testing::lseendMetadata());
  EXPECT_EQ(input.featureNames(), (std::set<std::string>{"features", "valid_mask", "enc_kv", "enc_scale",
                                                         "enc_conv_cache", "cnn_window", "dec_kv", "dec_scale"}));
  // Output names and unknown names give an empty result and do not throw.
  for (const char* name : {"probs", "enc_kv_new", "dec_scale_new", "mask", ""})
    EXPECT_FALSE(input.featureValue(name)) << name;
  ASSERT_TRUE(input.featureValue("valid_mask"));
  // The provider hands out the very arrays that load and the state use, not copies, so values
  // written later are seen by the next prediction.
  EXPECT_TRUE(input.featureValue("valid_mask")->multiArrayValue().isSameArray(input.decoderMask()));
  EXPECT_TRUE(input.featureValue("dec_kv")->multiArrayValue().isSameArray(input.state().decRetKv));
  EXPECT_EQ(input.melFeatures().shape(), (platform::ml::Shape{1, 115, 128}));
  EXPECT_EQ(input.outputProbs().shape(), (platform::ml::Shape{1, 10, 4}));
  const auto& backings = input.predictionOptions().outputBackings;
  // Seven backings: the probabilities and the six updated state arrays.
  ASSERT_EQ(backings.size(), 7u);
  EXPECT_TRUE(backings.at("probs").isSameArray(input.outputProbs()));
  // The output cnn_window_new is directed into the array that is also the input cnn_window. One
  // prediction thereby advances the state without any copying back.
  EXPECT_TRUE(backings.at("cnn_window_new").isSameArray(input.state().cnnWindow));

  const LSEENDState other = input.state().clone();
  // Replacing the state must also redirect the output backings. If they still pointed to the old
  // arrays, the model would read one state and write another.
  input.setState(other);
  EXPECT_TRUE(input.predictionOptions().outputBackings.at("dec_kv_new").isSameArray(other.decRetKv));
}

TEST(LseendInput, LoadChecksTheMaskFirst) {
  LSEENDInput input(testing::lseendMetadata());
  std::vector<float> features(115 * 128, 0.5f);
  // Without an explicit count, the warm-up is the number of zeros in the mask wherever they stand:
  // positions 0, 2 and 5 give 3. Negative zero counts because it compares equal to zero.
  const std::vector<float> mask{0, 1, -0.0f, 1, 1, 0, 1, 1, 1, 1};
  input.load(features, mask);
  EXPECT_EQ(input.warmupFrames(), 3);
  // A count passed by the caller takes precedence over the zeros in the mask.
  input.load(features, mask, 5);
  EXPECT_EQ(input.warmupFrames(), 5);
  EXPECT_EQ(input.melFeatures()[7], 0.5);

  const std::vector<float> ones(10, 1.0f);
  const auto wrongMask = testing::lseendErrorOf([&] { input.load(features, std::vector<float>(9, 1.0f)); });
  EXPECT_EQ(wrongMask.kind(), LSEENDError::Kind::invalidInputSize);
  EXPECT_EQ(wrongMask.message(), "Input size mismatch: new=9 expected=10");
  // The mask size is checked before anything is written, so the earlier mask is still there.
  EXPECT_EQ(input.decoderMask()[0], 0) << "nothing copied";

  std::vector<float> fewer(100, 2.0f);
  // Here the mask is valid and the features are not: 100 values against 115 * 128 = 14720.
  const auto wrongFeatures = testing::lseendErrorOf([&] { input.load(fewer, ones); });
  EXPECT_EQ(wrongFeatures.message(), "Input size mismatch: new=100 expected=14720");
  // A load that fails at this point leaves the new mask beside the old features and the old
  // warm-up count. A caller that catches the error must load again before predicting.
  EXPECT_EQ(input.decoderMask()[0], 1) << "the mask is already copied";
  EXPECT_EQ(input.melFeatures()[7], 0.5);
  EXPECT_EQ(input.warmupFrames(), 5);
}

// ---- the model ----

TEST(LseendModel, ReadsItsMetadataInEitherKeyStyle) {
  // dih3's metadata is written in snake case, ami's in camel case.
  EXPECT_EQ(testing::scriptedLseend()->metadata(), testing::lseendMetadata(2));
  // The conv delay of 12 and the 8 speakers differ from the helper's defaults, so these
  // comparisons also show that each variant's own metadata was read.
  EXPECT_EQ(testing::scriptedLseend(ModelNames::LSEEND::Variant::ami)->metadata(), testing::lseendMetadata(12));
  EXPECT_EQ(testing::scriptedLseend(ModelNames::LSEEND::Variant::callhome)->metadata(), testing::lseendMetadata(2, 8));
}

TEST(LseendModel, WarmupRowsAreDropped) {
  const auto model = testing::scriptedLseend();
  LSEENDInput input(model->metadata());
  const std::vector<float> features(115 * 128, 0.0f);
  // The mask is all ones, so the warm-up of 2 comes from the argument alone. Of the 10 rows 8
  // remain, which makes 8 * 4 = 32 values.
  input.load(features, std::vector<float>(10, 1.0f), 2);
  const auto rows = model->predict(input);
  ASSERT_EQ(rows.size(), 32u);
  // Silence: every row is the floor; rows 2 to 9 of the output in order.
  for (float v : rows) EXPECT_FLOAT_EQ(v, 0.01f);
  const float* probs = input.outputProbs().data<float>();
  // The output may have padding between rows, so the raw pointer advances by the array's own row
  // stride, while the returned rows are packed 4 to a row.
  const auto rowStride = input.outputProbs().strides()[1];
  probs += 2 * rowStride;
  for (int r = 0; r < 8; ++r)
    for (int s = 0; s < 4; ++s) EXPECT_EQ(rows[static_cast<std::size_t>(r * 4 + s)], probs[r * rowStride + s]);
  // The scripted model raises this value by one per run, which makes it a run counter for the
  // checks below.
  EXPECT_EQ(input.state().encRetScale[0], 1) << "the state was written in place";

  // The warm-up can equal the chunk (10) or exceed it (12). Both must give an empty result,
  // without a negative row count, and the state still has to advance.
  for (const std::int64_t warmup : {10, 12}) {
    input.setWarmupFrames(warmup);
    const double before = input.state().encRetScale[0];
    EXPECT_TRUE(model->predict(input).empty());
    EXPECT_EQ(input.state().encRetScale[0], before + 1) << "the model still ran";
  }
}

TEST(LseendModel, AClonedStateTakesTheUpdates) {
  const auto model = testing::scriptedLseend();
  LSEENDInput input(model->metadata());
  input.load(std::vector<float>(115 * 128, 0.0f), std::vector<float>(10, 1.0f));
  // This copy shares its arrays with the input. Once a clone is installed, the prediction writes
  // to the clone and the old state keeps its zero, which is how a state can be saved before a run
  // that may be undone.
  const LSEENDState old = input.state();
  input.setState(old.clone());
  (void)model->predict(input);
  EXPECT_EQ(input.state().encRetScale[0], 1);
  EXPECT_EQ(old.encRetScale[0], 0);
}

TEST(LseendModel, ProbabilitiesNeedAUnitInnermostStride) {
  const auto model = testing::scriptedLseend();
  LSEENDInput input(model->metadata());
  input.load(std::vector<float>(115 * 128, 0.0f), std::vector<float>(10, 1.0f), 0);
  // Speakers two floats apart.
  static std::vector<float> storage(10 * 8);
  // Each row is 4 speakers * 2 floats = 8 floats and the ten rows take 80, so the strides are
  // consistent but the speakers are not adjacent. Reading rows as packed floats would pick up the
  // gaps, so predict must refuse the layout.
  input.setOutputProbs(MultiArray(storage.data(), {1, 10, 4}, MultiArrayDataType::float32, {80, 8, 2}));
  const auto error = testing::lseendErrorOf([&] { (void)model->predict(input); });
  EXPECT_EQ(error.kind(), LSEENDError::Kind::inferenceFailed);
  EXPECT_EQ(error.message(), "Probs innermost stride must be 1. CoreML model produced strides: [80, 8, 2].");
}

TEST(LseendModel, BrokenModelsAreRefused) {
  struct Case {
    std::string name;
    std::string text;  // empty: another layer's error with `key` in it
    std::string key;
  };
  // The cases without a text fail while the configuration is being read or decoded, before any
  // LS-EEND check can run. For them it is enough that the message names the offending key.
  const std::vector<Case> cases{
      {"no-config", "No `config` found in model metadata", ""},
      {"config-not-string", "", "creatorDefined"},
      {"no-conv-kernel-size", "", "convKernelSize"},
      {"subsampling-zero", "Unsupported LS-EEND metadata: subsampling = 0", ""},
      {"hop-length-zero", "Unsupported LS-EEND metadata: hopLength = 0", ""},
      {"heads-zero", "Unsupported LS-EEND metadata: nHeads = 0", ""},
      {"max-speakers-zero", "Unsupported LS-EEND metadata: maxSpeakers = 0", ""},
      {"frame-duration-zero", "Unsupported LS-EEND metadata: frameDurationSeconds = 0", ""},
      {"frame-duration-nan", "Unsupported LS-EEND metadata: frameDurationSeconds = nan", ""},
      {"huge-state", "Unsupported LS-EEND metadata: enc_kv elements = 1099511627776", ""},
      {"probs-shape", "Unsupported LS-EEND model: probs is [1, 10, 5], expected [1, 10, 4]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // Loading itself must throw; a model that could be built and failed at its first prediction
      // would not pass.
      LSEENDModel model(testing::brokenLseend(c.name), platform::ml::ComputeUnits::cpuOnly);
      ADD_FAILURE() << "loaded";
    } catch (const LSEENDError& e) {
      EXPECT_EQ(e.kind(), LSEENDError::Kind::initializationFailed);
      EXPECT_EQ(e.message(), c.text);
    } catch (const std::exception& e) {
      // An exception of another type is accepted just for the cases that expect no LS-EEND text,
      // so a foreign error cannot stand in for a specific refusal.
      EXPECT_TRUE(c.text.empty()) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
    }
  }
}

// Adds nothing to the fixture; it gives the loading tests a suite of their own with a hub and a
// root folder.
class LseendModelLoad : public testing::HubFixture {};

TEST_F(LseendModelLoad, ACachedModelIsOpenedWithoutARequest) {
  // The scripted models are placed where load looks for its cache, so the request log of the hub
  // must stay empty and no download may be announced.
  copyFolder(testing::lseendHub() / "ls-eend", root_ / "ls-eend");
  const auto model = LSEENDModel::load(ModelNames::LSEEND::Variant::dihard3, ModelNames::LSEEND::StepSize::step100ms,
                                       root_, platform::ml::ComputeUnits::cpuOnly);
  EXPECT_EQ(model->metadata(), testing::lseendMetadata());
  EXPECT_TRUE(hub_.requests().empty());
  for (const auto& message : loggedMessages()) EXPECT_EQ(message.find("Models not found"), std::string::npos);
}

TEST_F(LseendModelLoad, LocationsFollowTheRepository) {
  // The variant's short name and the step appear both in the folders and in the file name, so a
  // change to one part of the path has to be matched in the others.
  EXPECT_EQ(
      LSEENDModel::modelLocation(root_, ModelNames::LSEEND::Variant::callhome, ModelNames::LSEEND::StepSize::step500ms),
      root_ / "ls-eend/ch/optimized/ch/500ms/ls_eend_ch_500ms.mlmodelc");
  EXPECT_EQ(
      LSEENDModel::modelLocation(root_, ModelNames::LSEEND::Variant::dihard3, ModelNames::LSEEND::StepSize::step300ms),
      root_ / "ls-eend/dih3/optimized/dih3/300ms/ls_eend_dih3_300ms.mlmodelc");
}

TEST_F(LseendModelLoad, AMissingModelIsDownloaded) {
  const std::filesystem::path scripted =
      testing::lseendHub() / "ls-eend/ch/optimized/ch/100ms/ls_eend_ch_100ms.mlmodelc";
  // Publishes the scripted 100 ms model under the 500 ms path. The root holds no copy of it, so
  // load has to fetch exactly the file that belongs to the requested step.
  publishFolder(std::string(Repo(Repo::lseendCallHome).remotePath()), "main", scripted, {},
                "optimized/ch/500ms/ls_eend_ch_500ms.mlmodelc");
  const auto model = LSEENDModel::load(ModelNames::LSEEND::Variant::callhome, ModelNames::LSEEND::StepSize::step500ms,
                                       root_, platform::ml::ComputeUnits::cpuOnly);
  // Eight speakers identify the callhome model, so the download is also shown to be readable.
  EXPECT_EQ(model->metadata().maxSpeakers, 8);
  const std::filesystem::path location = root_ / "ls-eend/ch/optimized/ch/500ms/ls_eend_ch_500ms.mlmodelc";
  EXPECT_TRUE(logged("Models not found in cache at " + location.string() +
                     "; downloading optimized/ch/500ms/ls_eend_ch_500ms.mlmodelc\u2026"));
}

TEST_F(LseendModelLoad, AHubWithoutTheModelFails) {
  // The repository and the step's folder exist on the hub, but the model does not, so the failure
  // comes from the missing model and not from an unknown repository.
  hub_.addFile(std::string(Repo(Repo::lseendCallHome).remotePath()), "main", "optimized/ch/500ms/readme/notes.txt",
               "not a model");
  const std::filesystem::path location = root_ / "ls-eend/ch/optimized/ch/500ms/ls_eend_ch_500ms.mlmodelc";
  EXPECT_ANY_THROW((void)LSEENDModel::load(ModelNames::LSEEND::Variant::callhome,
                                           ModelNames::LSEEND::StepSize::step500ms, root_,
                                           platform::ml::ComputeUnits::cpuOnly));
  // Nothing may be left at the model's location, because a later load could take a leftover folder
  // for a cached model.
  EXPECT_FALSE(std::filesystem::exists(location));
}

}  // namespace
}  // namespace dezerezizi
