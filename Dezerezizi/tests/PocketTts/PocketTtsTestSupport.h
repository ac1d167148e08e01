// What the PocketTts engine tests share: the generated models, the audio
// fixtures, and the message of an expected processingFailed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "Dezerezizi/PocketTts/PocketTTSError.h"

namespace dezerezizi::pockettts_test {

inline std::filesystem::path models() { return std::filesystem::path(DEZEREZIZI_POCKETTTS_MODELS_DIR); }
inline std::filesystem::path fixtures() { return std::filesystem::path(DEZEREZIZI_POCKETTTS_FIXTURES_DIR); }

// The payload of the processingFailed that `body` throws ("no error" when
// it throws none).
inline std::string processingMessage(const std::function<void()>& body) {
  try {
    body();
  } catch (const PocketTTSError& error) {
    EXPECT_EQ(error.which(), PocketTTSError::Case::processingFailed);
    return error.payload();
  }
  return "no error";
}

}  // namespace dezerezizi::pockettts_test
