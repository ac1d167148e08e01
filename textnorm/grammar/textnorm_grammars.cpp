// Writes the embedded grammar members into a folder of the build tree,
// each checked before it is written.
#include "textnorm/grammar/first_set.h"

#include <cstdio>
#include <exception>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: textnorm_grammars OUTPUT_FOLDER\n");
    return 2;
  }
  try {
    for (const auto& m : textnorm::grammar::build_members()) {
      if (auto fault = textnorm::grammar::check_member(m.bytes, m.name)) {
        std::fprintf(stderr, "textnorm_grammars: %s fails its check: %s\n", m.file.c_str(), fault->c_str());
        return 1;
      }
      const std::string path = std::string(argv[1]) + "/" + m.file;
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(m.bytes.data(), static_cast<std::streamsize>(m.bytes.size()));
      if (!out) {
        std::fprintf(stderr, "textnorm_grammars: cannot write %s\n", path.c_str());
        return 1;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "textnorm_grammars: %s\n", e.what());
    return 1;
  }
  return 0;
}
