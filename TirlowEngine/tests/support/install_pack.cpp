// install-pack MODELS_ROOT ID FOLDER [ID FOLDER …]: installs each folder as
// the pack of that id, as the store leaves a built pack, for the build's
// scripted models folders.
#include <cstdio>
#include <exception>

#include "TirlowEngine/tests/support/InstallPack.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: install-pack MODELS_ROOT ID FOLDER [ID FOLDER ...]\n");
    return 2;
  }
  try {
    for (int i = 2; i + 1 < argc; i += 2) tirlow::testing::installFolderAsPack(argv[i + 1], argv[i], argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "install-pack: %s\n", e.what());
    return 1;
  }
  return 0;
}
