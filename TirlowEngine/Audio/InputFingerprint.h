// A fingerprint of input files that changes when they do: SHA-256 over each
// file's size, modification date and contents (all of a file up to 2 MiB,
// otherwise its first and last MiB). Names the preparing checkpoints and
// the waveform cache.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tirlow {

// 64 lower-case hexadecimal digits. Throws std::filesystem::filesystem_error
// when a file's attributes or contents cannot be read.
std::string inputFingerprint(const std::vector<std::filesystem::path>& files);

}  // namespace tirlow
