#include "Tirlow/AppServices/PackTools.h"

#include <unistd.h>

#include <system_error>

#include "Tirlow/AppServices/Bundle.h"

namespace tirlow::PackTools {
namespace {

namespace fs = std::filesystem;

bool plainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool isExecutableFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// The program folder beside the executable's: ${libdir}/tirlow of the
// installed tree, and the same relative place in the build tree.
std::optional<fs::path> programsFolder() {
  std::error_code error;
  auto exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return (exe.parent_path() / TIRLOW_BIN_TO_LIB).lexically_normal();
}

// Debian's own interpreter: a converter never runs under whatever python3
// comes first on the PATH.
const fs::path python = "/usr/bin/python3";

}  // namespace

std::optional<std::vector<std::string>> findConverterIn(std::string_view name, const std::optional<fs::path>& programs,
                                                        const std::optional<fs::path>& resources,
                                                        const fs::path& interpreter) {
  if (!plainName(name)) return std::nullopt;
  if (programs) {
    const auto program = *programs / std::string(name);
    if (isExecutableFile(program)) return std::vector<std::string>{program.string()};
  }
  if (resources) {
    // A script needs no executable bit: the interpreter runs it, without
    // the user's site packages and PYTHON* settings (its own folder stays
    // importable).
    const auto script = *resources / "converters" / (std::string(name) + ".py");
    std::error_code error;
    if (fs::is_regular_file(script, error) && isExecutableFile(interpreter))
      return std::vector<std::string>{interpreter.string(), "-E", "-s", script.string()};
  }
  return std::nullopt;
}

std::optional<fs::path> findBundleIn(std::string_view name, const std::optional<fs::path>& resources) {
  if (!plainName(name) || !resources) return std::nullopt;
  const auto folder = *resources / "packs" / std::string(name);
  std::error_code error;
  if (!fs::is_directory(folder, error) || fs::is_empty(folder, error)) return std::nullopt;
  return folder;
}

std::optional<std::vector<std::string>> findConverter(std::string_view name) {
  return findConverterIn(name, programsFolder(), Bundle::resourcesFolder(), python);
}

std::optional<fs::path> findBundle(std::string_view name) { return findBundleIn(name, Bundle::resourcesFolder()); }

}  // namespace tirlow::PackTools
