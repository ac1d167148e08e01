// Where the installed application keeps what builds its packs: converter
// programs in ${libdir}/tirlow (found relative to the executable), Python
// converters ("<name>.py") in share/tirlow/converters, run by Debian's
// /usr/bin/python3, and the packs it ships in share/tirlow/packs. The build
// tree links its converters into the same places, so a built copy and an
// installed one look alike. A program comes before a script of the same
// name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirlow::PackTools {

// The command that runs the converter `name`, when it is installed. Names
// that could leave the folders give none.
std::optional<std::vector<std::string>> findConverter(std::string_view name);
// The shipped pack folder `name`, when it is there.
std::optional<std::filesystem::path> findBundle(std::string_view name);

// The same look-ups below other folders (tests, and the two above over the
// executable's and the resources' folders).
std::optional<std::vector<std::string>> findConverterIn(std::string_view name,
                                                        const std::optional<std::filesystem::path>& programs,
                                                        const std::optional<std::filesystem::path>& resources,
                                                        const std::filesystem::path& interpreter);
std::optional<std::filesystem::path> findBundleIn(std::string_view name,
                                                  const std::optional<std::filesystem::path>& resources);

}  // namespace tirlow::PackTools
