/*
 * Replaces a file's content with the given bytes.
 */
#include "WriteBytes.h"

#include <fstream>
#include <stdexcept>
#include <string>

namespace dezerezizi::testing {

void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing before the check brings out errors that buffering would otherwise hide until the
  // stream closes, when nobody looks.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace dezerezizi::testing
