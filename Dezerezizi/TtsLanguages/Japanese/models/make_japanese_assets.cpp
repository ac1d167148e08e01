// Writes the scripted Japanese asset set of the tests and benchmarks, the
// same bytes on every run:
//
//   make_japanese_assets <folder>
//   make_japanese_assets --fuzz-seeds <corpus folder>
//
// <folder> gets "sys.dic", "unk.dic", "char.bin", "matrix.bin" and
// "ja_words.txt" (see ScriptedJapaneseAssets.cpp for the words). The second
// form rewrites the committed seeds of the fuzz target "morph_dictionary"
// (the checkout's fuzz/corpus).
#include <exception>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "Dezerezizi/tests/support/MorphDictionaryWriter.h"

int main(int argc, char** argv) {
  const bool seeds = argc == 3 && std::string_view(argv[1]) == "--fuzz-seeds";
  if (argc != 2 && !seeds) {
    std::cerr << "usage: make_japanese_assets <folder> | --fuzz-seeds <corpus folder>\n";
    return 2;
  }
  try {
    if (seeds) {
      dezerezizi::testing::writeMorphDictionaryFuzzSeeds(argv[2]);
      return 0;
    }
    std::filesystem::create_directories(argv[1]);
    dezerezizi::testing::writeScriptedJapaneseAssets(argv[1]);
  } catch (const std::exception& error) {
    std::cerr << "make_japanese_assets: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
