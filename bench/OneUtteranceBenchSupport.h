// What the SenseVoice and Paraformer benchmarks share: their bench packs,
// made by the generators on first need into build/bench-models/, speech-like
// noise and the thread limit of one run.
#pragma once

#include <cblas.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace onebench {

// build/bench-models/<name>, written by `generator --bench <folder> <blocks>`.
inline std::filesystem::path benchPack(const std::string& generator, const std::string& name, int blocks) {
  const auto folder = std::filesystem::path(TIRLOW_BINARY_DIR) / "bench-models" / name;
  if (!std::filesystem::exists(folder / "vocab.json")) {
    const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) + "/Dezerezizi/" +
                                generator + "' --bench '" + folder.string() + "' " + std::to_string(blocks);
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench pack could not be made: " + command);
  }
  return folder;
}

inline std::unique_ptr<tbb::global_control> limitThreads(int threads) {
  openblas_set_num_threads(threads);
  return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                               static_cast<std::size_t>(threads));
}

}  // namespace onebench
