// Writes the seed corpora of the Chatterbox fuzz targets into the folder
// given (the checkout's fuzz/corpus).
#include <exception>
#include <iostream>

#include "Dezerezizi/tests/support/ChatterboxFuzzSeeds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_chatterbox_fuzz_seeds CORPUS_FOLDER\n";
    return 2;
  }
  try {
    dezerezizi::testing::writeChatterboxFuzzSeeds(argv[1]);
  } catch (const std::exception& e) {
    std::cerr << "make_chatterbox_fuzz_seeds: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
