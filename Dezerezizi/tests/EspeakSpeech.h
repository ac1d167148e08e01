// Speech from espeak-ng as 16 kHz mono floats, for the tests that hear real
// speech: the caller's espeak-ng command writes `wav`, sox converts it to
// raw floats at `raw`.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace dezerezizi::testing {

// No samples where either tool fails.
inline std::vector<float> spokenFloats(const std::string& speak, const std::filesystem::path& wav,
                                       const std::filesystem::path& raw) {
  const std::string convert =
      "sox -R '" + wav.string() + "' -r 16000 -c 1 -e floating-point -b 32 -t raw '" + raw.string() + "'";
  if (std::system(speak.c_str()) != 0 || std::system(convert.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace dezerezizi::testing
