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

// The payload of the PocketTTSError of that case that `body` throws ("no
// error" when it throws none).
inline std::string errorMessage(PocketTTSError::Case expected, const std::function<void()>& body) {
  try {
    body();
  } catch (const PocketTTSError& error) {
    EXPECT_EQ(error.which(), expected);
    return error.payload();
  }
  return "no error";
}
inline std::string processingMessage(const std::function<void()>& body) {
  return errorMessage(PocketTTSError::Case::processingFailed, body);
}

}  // namespace dezerezizi::pockettts_test
