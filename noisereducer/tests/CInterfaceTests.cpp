// The C entries: null results and their texts on the standard error
// stream, the fatal contract violations, the setters and the raw entry.

#include "noisereducer/src/capi/noisereducer.h"
#include "noisereducer/src/runtime/denoise_state.h"
#include "noisereducer/tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <random>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <string>
#include <vector>

// Allocations on the test's own thread can be made to fail: the one after
// `allocations_before_failure` more (never while it is negative).
namespace {
thread_local long allocations_before_failure = -1;
thread_local long allocations_made = 0;
}  // namespace

__attribute__((noinline)) void* operator new(std::size_t size) {
  ++allocations_made;
  if (allocations_before_failure >= 0 && allocations_before_failure-- == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace noisereducer {
namespace {

using test::archive_path;

class CInterface : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

std::vector<float> noise(std::size_t samples, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-0.1f, 0.1f);
  std::vector<float> out(samples);
  for (float& v : out) v = uniform(random);
  return out;
}

// What denoise_create writes to the standard error stream, and whether it
// returned a state (which is freed).
std::pair<bool, std::string> create_and_capture(const std::string& path, float limit = 40.0f) {
  ::testing::internal::CaptureStderr();
  DenoiseState* state = denoise_create(path.c_str(), limit);
  const std::string text = ::testing::internal::GetCapturedStderr();
  denoise_free(state);
  return {state != nullptr, text};
}

// The identity archive's graphs with a constant-lsnr encoder, as a file.
test::temp_file constant_lsnr_file(float lsnr) {
  const ModelArchive identity = test::load("identity.tar.gz");
  auto text = [](const std::vector<std::byte>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  return test::temp_file(test::gzip_of(test::tar_of({{"enc.onnx", test::constant_lsnr_encoder(lsnr)},
                                                     {"erb_dec.onnx", text(identity.erb_dec_bytes)},
                                                     {"df_dec.onnx", text(identity.df_dec_bytes)},
                                                     {"config.ini", test::example_config_text()}})));
}

TEST_F(CInterface, CreationFailuresReturnNullWithTheirTexts) {
  struct failure {
    std::string path;
    std::vector<std::string> parts;
  };
  const std::vector<failure> cases = {
      {archive_path("does-not-exist.tar.gz"), {"Could not load model from path", "Could not open model tar file."}},
      {archive_path("broken/not_gzip.tar.gz"), {"Could not load model from path", "Could not open model tar entry."}},
      {archive_path("broken/config_not_utf8.tar.gz"), {"Could not load config from tar file."}},
      {archive_path("broken"), {"Could not load model from path", "Could not open model tar entry."}},
      {archive_path("broken/model_v2.tar.gz"),
       {"Could not initialize noise reducer runtime.",
        "Version 2 noise models are deprecated; this build reads version 3 models only."}},
      {archive_path("broken/model_capitals.tar.gz"),
       {"Could not initialize noise reducer runtime.", "Unsupported model type NoiseModel3"}},
      {archive_path("broken/in_folder.tar.gz"), {"Could not initialize noise reducer runtime."}},
      {archive_path("broken/no_df_dec.tar.gz"), {"Could not initialize noise reducer runtime.", "df_dec.onnx"}},
      {std::string("/tmp/\xFF\xFE.tar.gz"), {"Could not load model from path", "UTF-8"}},
  };
  for (const failure& c : cases) {
    SCOPED_TRACE(c.path);
    const auto [created, text] = create_and_capture(c.path);
    EXPECT_FALSE(created);
    for (const std::string& part : c.parts) EXPECT_NE(text.find(part), std::string::npos) << text;
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(denoise_create(nullptr, 40.0f), nullptr);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Could not load model from path"), std::string::npos);
}

TEST_F(CInterface, TheIdentityArchiveThroughTheEntries) {
  const auto [created, text] = create_and_capture(archive_path("identity.tar.gz"));
  EXPECT_TRUE(created);
  EXPECT_EQ(text, "");  // no logger: nothing is written
  DenoiseState* state = denoise_create(archive_path("identity.tar.gz").c_str(), 100.0f);
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(denoise_frame_length(state), 480u);
  const std::vector<float> input = noise(480 * 30, 1);
  std::vector<float> output(input.size());
  for (std::size_t f = 0; f < 30; ++f) {
    // In place, as the sound chain calls it.
    std::copy_n(input.begin() + f * 480, 480, output.begin() + f * 480);
    EXPECT_EQ(denoise_process_frame(state, output.data() + f * 480, output.data() + f * 480), 10.0f);
  }
  for (std::size_t i = 1440; i < input.size(); ++i) ASSERT_NEAR(output[i], input[i - 1440], 1e-5);
  denoise_free(state);
  denoise_free(nullptr);
}

TEST_F(CInterface, PassThroughFromTheFirstCallOn) {
  DenoiseState* state = denoise_create(archive_path("identity.tar.gz").c_str(), -0.005f);
  ASSERT_NE(state, nullptr);
  const std::vector<float> input = noise(480 * 5, 2);
  std::vector<float> output(480);
  for (std::size_t f = 0; f < 5; ++f) {
    EXPECT_EQ(denoise_process_frame(state, input.data() + f * 480, output.data()), 35.0f);
    EXPECT_TRUE(std::equal(output.begin(), output.end(), input.begin() + f * 480));
  }
  // A limit set later ends the pass-through.
  denoise_set_attenuation_limit(state, 12.0f);
  EXPECT_EQ(denoise_process_frame(state, input.data(), output.data()), 10.0f);
  denoise_free(state);
}

TEST_F(CInterface, SettersMapTheirArguments) {
  DenoiseState* state = denoise_create(archive_path("identity.tar.gz").c_str(), 100.0f);
  ASSERT_NE(state, nullptr);
  EXPECT_FALSE(state->attenuation_factor.has_value());
  EXPECT_FALSE(state->post_filter);
  EXPECT_FLOAT_EQ(state->post_filter_beta, 0.02f);
  test::log_capture log;
  denoise_set_attenuation_limit(state, -6.0f);
  EXPECT_FLOAT_EQ(*state->attenuation_factor, std::pow(10.0f, -6.0f / 20.0f));
  denoise_set_attenuation_limit(state, 0.0099f);
  EXPECT_EQ(state->attenuation_factor, 1.0f);
  EXPECT_TRUE(log.has(logging::level::warn, "Attenuation limit too strong. No noise reduction will be performed"));
  denoise_set_attenuation_limit(state, 0.01f);
  EXPECT_FLOAT_EQ(*state->attenuation_factor, std::pow(10.0f, -0.0005f));
  denoise_set_attenuation_limit(state, 100.0f);
  EXPECT_FALSE(state->attenuation_factor.has_value());
  denoise_set_post_filter_beta(state, 0.05f);
  EXPECT_TRUE(state->post_filter);
  EXPECT_FLOAT_EQ(state->post_filter_beta, 0.05f);
  denoise_set_post_filter_beta(state, -0.5f);
  EXPECT_FALSE(state->post_filter);
  EXPECT_EQ(state->post_filter_beta, 0.0f);
  EXPECT_TRUE(log.has(logging::level::warn, "Post-filter beta cannot be smaller than 0."));
  denoise_free(state);
}

TEST_F(CInterface, TheRawEntryHandsOutGainsAndCoefficients) {
  DenoiseState* state = denoise_create(archive_path("identity.tar.gz").c_str(), 100.0f);
  ASSERT_NE(state, nullptr);
  const std::vector<float> spectrum = noise(481 * 2, 3);
  std::vector<float> gain_buffer(32, -1.0f), coefficient_buffer(5 * 96 * 2, -1.0f);
  float* gains = gain_buffer.data();
  float* coefficients = coefficient_buffer.data();
  EXPECT_EQ(denoise_process_frame_raw(state, spectrum.data(), &gains, &coefficients), 10.0f);
  EXPECT_EQ(gains, gain_buffer.data());
  EXPECT_EQ(gain_buffer, std::vector<float>(32, 1.0f));
  ASSERT_EQ(coefficients, coefficient_buffer.data());
  // Tap by tap: only tap 2 (the frame the ERB stage takes) passes, real 1.
  for (std::size_t tap = 0; tap < 5; ++tap) {
    for (std::size_t bin = 0; bin < 96; ++bin) {
      EXPECT_EQ(coefficient_buffer[(tap * 96 + bin) * 2], tap == 2 ? 1.0f : 0.0f);
      EXPECT_EQ(coefficient_buffer[(tap * 96 + bin) * 2 + 1], 0.0f);
    }
  }
  // The queues (still their zero spectra) and the silence count are not touched.
  for (float v : state->df_stage_spectra.at(4).values<float>()) ASSERT_EQ(v, 0.0f);
  for (float v : state->erb_stage_spectra.at(6).values<float>()) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(state->silent_frames, 0u);
  denoise_free(state);

  // Below the floor: zero gains and no coefficients; above the ceiling: none.
  for (const auto& [lsnr, expect_gains] : {std::pair{-20.0f, true}, std::pair{40.0f, false}}) {
    SCOPED_TRACE(lsnr);
    test::temp_file file = constant_lsnr_file(lsnr);
    DenoiseState* other = denoise_create(file.path().c_str(), 100.0f);
    ASSERT_NE(other, nullptr);
    gains = gain_buffer.data();
    coefficients = coefficient_buffer.data();
    EXPECT_EQ(denoise_process_frame_raw(other, spectrum.data(), &gains, &coefficients), lsnr);
    EXPECT_EQ(coefficients, nullptr);
    if (expect_gains) {
      ASSERT_EQ(gains, gain_buffer.data());
      EXPECT_EQ(gain_buffer, std::vector<float>(32, 0.0f));
    } else {
      EXPECT_EQ(gains, nullptr);
    }
    denoise_free(other);
  }
}

TEST_F(CInterface, RunningOutOfMemoryWhileCreatingReturnsNull) {
  // Wherever creation runs out of memory, it fails like any other
  // creation: NULL and a reason, and the process goes on.
  const std::string path = archive_path("identity.tar.gz");
  allocations_made = 0;
  denoise_free(denoise_create(path.c_str(), 40.0f));
  const long total = allocations_made;
  ASSERT_GT(total, 10);
  const long stride = std::max(1L, total / 60);
  int refused = 0;
  for (long k = 0; k < total; k += stride) {
    SCOPED_TRACE(k);
    ::testing::internal::CaptureStderr();
#if defined(__SANITIZE_ADDRESS__)
    // Protobuf leaks the message it was building when an allocation fails.
    __lsan_disable();
#endif
    allocations_before_failure = k;
    DenoiseState* state = denoise_create(path.c_str(), 40.0f);
    allocations_before_failure = -1;
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    const std::string text = ::testing::internal::GetCapturedStderr();
    if (state == nullptr) {
      ++refused;
      EXPECT_NE(text.find("memory"), std::string::npos) << text;
    }
    denoise_free(state);
  }
  EXPECT_GT(refused, 0);
}

TEST_F(CInterface, ANullStateEndsTheProcess) {
  float sample[480] = {};
  float* pointer = sample;
  EXPECT_DEATH(denoise_frame_length(nullptr), "Invalid pointer");
  EXPECT_DEATH(denoise_set_attenuation_limit(nullptr, 6.0f), "Invalid pointer");
  EXPECT_DEATH(denoise_set_post_filter_beta(nullptr, 0.1f), "Invalid pointer");
  EXPECT_DEATH(denoise_process_frame(nullptr, sample, sample), "Invalid pointer");
  EXPECT_DEATH(denoise_process_frame_raw(nullptr, sample, &pointer, &pointer), "Invalid pointer");
}

TEST_F(CInterface, GraphsThatDoNotFitEndTheProcessOnTheFirstFrame) {
  for (const char* name : {"broken/empty_lsnr.tar.gz", "broken/wide_mask.tar.gz", "broken/short_coefs.tar.gz"}) {
    SCOPED_TRACE(name);
    DenoiseState* state = denoise_create(archive_path(name).c_str(), 40.0f);
    ASSERT_NE(state, nullptr) << "the graphs prepare; only running them fails";
    std::vector<float> frame = noise(480, 4);
    std::vector<float> gains(32), coefficients(5 * 96 * 2);
    float* gains_pointer = gains.data();
    float* coefficients_pointer = coefficients.data();
    EXPECT_DEATH(denoise_process_frame(state, frame.data(), frame.data()), "Failed to process DF frame");
    std::vector<float> spectrum(481 * 2, 0.01f);
    EXPECT_DEATH(denoise_process_frame_raw(state, spectrum.data(), &gains_pointer, &coefficients_pointer),
                 "Failed to process DF spectral frame");
    denoise_free(state);
  }
}

}  // namespace
}  // namespace noisereducer
