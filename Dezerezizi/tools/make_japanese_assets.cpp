// Writes the scripted Japanese asset set of the tests and benchmarks, the
// same bytes on every run:
//
//   make_japanese_assets <folder>
//
// <folder> gets "sys.dic", "unk.dic", "char.bin", "matrix.bin" and
// "ja_words.txt" (see ScriptedJapaneseAssets.cpp for the words).
#include <exception>
#include <filesystem>
#include <iostream>

#include "Dezerezizi/tests/support/MorphDictionaryWriter.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_japanese_assets <folder>\n";
    return 2;
  }
  try {
    std::filesystem::create_directories(argv[1]);
    dezerezizi::testing::writeScriptedJapaneseAssets(argv[1]);
  } catch (const std::exception& error) {
    std::cerr << "make_japanese_assets: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
