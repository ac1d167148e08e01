// Writes the members of one embedded grammar set into a folder of the build
// tree, each checked before it is written. One set a run, so the build makes
// the sets side by side. With --repeatable the set is built twice and must
// come out byte for byte the same.
#include "textnorm/grammar/first_set.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const bool repeatable = argc == 4 && std::string(argv[1]) == "--repeatable";
  if (argc != 3 && !repeatable) {
    std::fprintf(stderr, "usage: textnorm_grammars [--repeatable] OUTPUT_FOLDER SET\n");
    return 2;
  }
  const std::string folder = argv[argc - 2];
  const std::string set = argv[argc - 1];
  try {
    const auto members = textnorm::grammar::build_members(set);
    if (repeatable) {
      const auto again = textnorm::grammar::build_members(set);
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (again.at(i).bytes != members[i].bytes) {
          std::fprintf(stderr, "textnorm_grammars: %s differs between two builds\n", members[i].file.c_str());
          return 1;
        }
      }
    }
    for (const auto& m : members) {
      if (auto fault = textnorm::grammar::check_member(m.bytes, m.name)) {
        std::fprintf(stderr, "textnorm_grammars: %s fails its check: %s\n", m.file.c_str(), fault->c_str());
        return 1;
      }
      const std::string path = folder + "/" + m.file;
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
