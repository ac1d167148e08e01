// Runs a fuzz target's entry over files and folders of inputs without
// libFuzzer: the seed corpus and every input that once found a fault stay
// in the ordinary test suite.

#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

int replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::cerr << "cannot read " << file << "\n";
    return 1;
  }
  // A copy of exactly the input's length, so that reads past it are seen.
  std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else if (std::filesystem::exists(path)) {
      files.push_back(path);
    } else {
      std::cerr << "no input at " << path << "\n";
      return 1;
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::cerr << "no inputs to replay\n";
    return 1;
  }
  int failures = 0;
  for (const auto& file : files) failures += replay(file);
  std::cout << "replayed " << files.size() << " inputs\n";
  return failures == 0 ? 0 : 1;
}
