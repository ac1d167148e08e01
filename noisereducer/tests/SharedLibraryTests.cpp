// The shared library: it exports the seven entries and nothing else, and
// works through them from C.

#include "noisereducer/src/capi/noisereducer.h"
#include "platform/foundation/tests/support/ExportedSymbols.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

extern "C" uint64_t noisereducer_c_round_trip(const char* path, int frames, float* last_lsnr);

namespace {

TEST(SharedLibrary, ExportsExactlyTheSevenEntries) {
  const std::set<std::string> expected = {"denoise_create",        "denoise_frame_length",
                                          "denoise_set_attenuation_limit", "denoise_set_post_filter_beta",
                                          "denoise_process_frame",  "denoise_process_frame_raw",
                                          "denoise_free"};
  EXPECT_EQ(platform::testing::exportedSymbols(NOISEREDUCER_LIBRARY_PATH), expected);
}

TEST(SharedLibrary, WorksThroughTheEntriesFromC) {
  float lsnr = 0;
  const std::string identity = std::string(TIRLOW_BINARY_DIR) + "/noisereducer/models/identity.tar.gz";
  EXPECT_EQ(noisereducer_c_round_trip(identity.c_str(), 20, &lsnr), 480u);
  EXPECT_EQ(lsnr, 10.0f);
  const std::string gate = std::string(TIRLOW_BINARY_DIR) + "/noisereducer/models/NoiseModel3_onnx.tar.gz";
  EXPECT_EQ(noisereducer_c_round_trip(gate.c_str(), 20, &lsnr), 480u);
  EXPECT_GE(lsnr, -15.0f);
  EXPECT_LE(lsnr, 35.0f);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(noisereducer_c_round_trip("/nonexistent/model.tar.gz", 1, &lsnr), 0u);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Could not open model tar file."), std::string::npos);
}

}  // namespace
