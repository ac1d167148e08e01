#include "fuzz/FuzzSupport.h"

#include <fstream>
#include <unistd.h>

namespace tirlow::fuzz {
namespace {

struct Scratch {
  std::filesystem::path path;
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tirlow-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) fault("cannot make a scratch folder", pattern.c_str());
    path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::filesystem::path& scratchFolder() {
  static Scratch scratch;
  return scratch.path;
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fault("cannot write a scratch file", path.c_str());
}

std::vector<std::string_view> parts(std::string_view input, std::size_t count) {
  constexpr std::string_view marker = "\n--8<--\n";
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    const std::size_t at = input.find(marker);
    if (at == std::string_view::npos) break;
    out.push_back(input.substr(0, at));
    input.remove_prefix(at + marker.size());
  }
  out.push_back(input);
  out.resize(count);
  return out;
}

}  // namespace tirlow::fuzz
