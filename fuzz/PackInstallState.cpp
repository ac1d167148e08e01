// What a pack install reads back from disk and from its converter, for each
// built-in pack: the pack's install marker, the maker's files in the source
// cache (complete, partial or too long, as the input's third part says) and
// the converter's output lines. Sizes must stay within the download, a pack
// whose marker names the recipe's version must need nothing more, and a
// progress line must give a fraction within 0 … 1.

#include <filesystem>
#include <string>

#include "TirlowEngine/LanguagePacks/ConverterRun.h"
#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/LanguagePacks/PackBuilder.h"
#include "TirlowEngine/LanguagePacks/PackRecipe.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  using namespace tirlow;
  const auto input = fuzz::parts(fuzz::asText(data, size), 3);
  const std::string_view marker = input[0], lines = input[1], files = input[2];

  const fs::path root = fuzz::scratchFolder() / "Models";
  fs::remove_all(root);
  const Layout layout{root};
  std::size_t at = 0;
  for (const PackRecipe& recipe : PackRecipe::builtIn()) {
    fuzz::writeFile(layout.packFolder(recipe.id) / ".installed", marker);
    if (recipe.hub) {
      for (const ModelFile& file : recipe.hub->files) {
        // Two bytes a file: what lies in the cache, and how much of it.
        const unsigned kind = at < files.size() ? static_cast<unsigned char>(files[at]) % 4 : 0;
        const unsigned amount = at + 1 < files.size() ? static_cast<unsigned char>(files[at + 1]) : 0;
        at += 2;
        const fs::path path = PackBuilder::sourcesFolder(layout, recipe) / file.path;
        fs::create_directories(path.parent_path());
        const auto sparse = [](const fs::path& p, std::int64_t bytes) {
          fuzz::writeFile(p, "");
          fs::resize_file(p, static_cast<std::uintmax_t>(bytes));
        };
        if (kind == 1) sparse(path, file.bytes);
        if (kind == 2) sparse(partialPath(path), file.bytes * amount / 255);
        if (kind == 3) sparse(partialPath(path), file.bytes + amount + 1);
      }
    }
    const auto version = layout.installedVersion(recipe.id);
    const auto read = Layout::readMarker(layout.packFolder(recipe.id));
    if (version != (read ? std::optional(read->version) : std::nullopt))
      fuzz::fault("the installed version is not the marker's", recipe.id.c_str());
    const std::int64_t present = PackBuilder::presentBytes(layout, recipe);
    const std::int64_t missing = PackBuilder::missingBytes(layout, recipe);
    if (present < 0 || present > recipe.downloadBytes()) fuzz::fault("more present than the download", recipe.id.c_str());
    if (missing < 0 || missing > recipe.downloadBytes()) fuzz::fault("more missing than the download", recipe.id.c_str());
    if (version == recipe.version && missing != 0) fuzz::fault("an installed pack still needs bytes", recipe.id.c_str());
  }

  std::size_t start = 0;
  while (start <= lines.size()) {
    const std::size_t end = std::min(lines.find('\n', start), lines.size());
    const std::string_view line = lines.substr(start, end - start);
    if (const auto fraction = ConverterRun::progressOf(line); fraction && !(*fraction >= 0 && *fraction <= 1))
      fuzz::fault("a progress line gives a fraction outside 0 ... 1", "");
    start = end + 1;
  }
  return 0;
}
