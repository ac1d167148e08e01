// A private temporary folder for the Chatterbox tests, with helpers that
// write small files into it and capture the text of a thrown error.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Dezerezizi/Chatterbox/ChatterboxError.h"
#include "Dezerezizi/tests/support/TokenizerFileWriter.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi::chatterboxtest {

class TempFiles {
 public:
  TempFiles() : folder_(platform::PrivateTempFolder::create("chatterbox-test-")) {}
  const std::filesystem::path& path() const { return folder_.path(); }
  std::filesystem::path write(std::string_view name, std::string_view bytes) const {
    const auto file = folder_.path() / name;
    testing::writeTextFile(file, bytes);
    return file;
  }

 private:
  platform::PrivateTempFolder folder_;
};

// The description of the ChatterboxError `step` throws, or nothing when it
// throws none; any other error fails the test.
inline std::optional<std::string> chatterboxErrorOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const ChatterboxError& error) {
    EXPECT_EQ(error.kind(), ChatterboxError::Kind::malformedAsset) << error.what();
    return error.localizedDescription();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "not a ChatterboxError: " << error.what();
    return "other error: " + std::string(error.what());
  }
  return std::nullopt;
}

inline std::string malformed(std::string_view detail) { return "Chatterbox asset is malformed: " + std::string(detail); }

}  // namespace dezerezizi::chatterboxtest
