// The seed corpora of the fuzz targets "chatterbox_safetensors" (tables and
// voices, well formed and broken) and "bpe_tokenizer_json" (tokenizer JSON,
// then "\n--8<--\n" and a text to encode), made by the writers. The
// committed corpora under fuzz/corpus/ are these bytes.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace dezerezizi::testing {

using FuzzSeeds = std::vector<std::pair<std::string, std::string>>;  // file name, bytes

FuzzSeeds chatterboxSafetensorsSeeds();
FuzzSeeds bpeTokenizerJsonSeeds();

// Writes both corpora into corpusRoot/<target>/, replacing the seeds of
// the same names.
void writeChatterboxFuzzSeeds(const std::filesystem::path& corpusRoot);

}  // namespace dezerezizi::testing
