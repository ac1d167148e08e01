#include <gtest/gtest.h>

#include <fstream>

#include "TirlowEngine/LanguagePacks/Layout.h"
#include "platform/foundation/Files/PrivateTemp.h"

using namespace tirlow;
namespace fs = std::filesystem;

namespace {

void writeLayoutFile(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

class LayoutTest : public ::testing::Test {
 protected:
  LayoutTest() : folder(platform::PrivateTempFolder::create("tirlow-layout-")), layout{folder.path() / "Models"} {}

  void mark(const std::string& id, std::string_view marker) { writeLayoutFile(layout.root / id / ".installed", marker); }

  platform::PrivateTempFolder folder;
  Layout layout;
};

ModelItem twoFiles() {
  return ModelItem{"en", "2", {{"a.bin", "", 100}, {"sub/b.bin", "", 50}}, "", ""};
}

}  // namespace

TEST_F(LayoutTest, TheMarkerAloneDecidesWhatIsInstalled) {
  EXPECT_TRUE(layout.installedIDs().empty());  // no models folder yet
  mark("en", R"({"version":"1"})");
  mark("de", R"({"version":"7","builtBy":"x"})");
  mark("empty", "");
  mark("text", "not json");
  mark("noversion", R"({"v":"1"})");
  mark("number", R"({"version":1})");
  mark(".hidden", R"({"version":"1"})");
  writeLayoutFile(layout.root / "plain-file", "x");
  fs::create_directories(layout.root / "partial");

  EXPECT_EQ(layout.installedIDs(), (std::set<std::string>{".hidden", "de", "en"}));
  EXPECT_EQ(layout.installedFolder("en"), layout.root / "en");
  EXPECT_EQ(layout.installedVersion("de"), "7");
  for (const auto* id : {"empty", "text", "noversion", "number", "partial", "missing", ".hidden", "a/b", ""}) {
    EXPECT_EQ(layout.installedFolder(id), std::nullopt) << id;
    EXPECT_EQ(layout.installedVersion(id), std::nullopt) << id;
  }
}

TEST_F(LayoutTest, MarkerIsWrittenCompactAndReadsBack) {
  fs::create_directories(layout.root / "en");
  Layout::writeMarker(layout.root / "en", Layout::Marker{"1.2"});
  std::ifstream in(layout.root / "en" / ".installed");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, R"({"version":"1.2"})");
  EXPECT_EQ(layout.installedVersion("en"), "1.2");
  EXPECT_EQ(std::distance(fs::directory_iterator(layout.root / "en"), fs::directory_iterator()), 1);
}

TEST_F(LayoutTest, PresentBytesCountCompleteFilesAndUsablePartials) {
  const auto item = twoFiles();
  const auto pack = layout.root / "en";
  EXPECT_EQ(layout.presentBytes(item), 0);

  writeLayoutFile(pack / "a.bin", std::string(100, 'a'));
  writeLayoutFile(pack / "sub/b.bin.part", std::string(30, 'b'));
  EXPECT_EQ(layout.presentBytes(item), 130);
  EXPECT_EQ(layout.missingBytes({item}), 20);

  // A partial longer than the file counts for nothing.
  writeLayoutFile(pack / "sub/b.bin.part", std::string(60, 'b'));
  EXPECT_EQ(layout.presentBytes(item), 100);

  // A pack file of the wrong size counts only through its partial.
  writeLayoutFile(pack / "a.bin", std::string(99, 'a'));
  EXPECT_EQ(layout.presentBytes(item), 0);
  writeLayoutFile(pack / "a.bin.part", std::string(40, 'a'));
  EXPECT_EQ(layout.presentBytes(item), 40);

  // The same version counts its files; another version counts nothing and
  // its whole size is missing.
  writeLayoutFile(pack / "a.bin", std::string(100, 'a'));
  mark("en", R"({"version":"2"})");
  EXPECT_EQ(layout.presentBytes(item), 100);
  EXPECT_EQ(layout.missingBytes({item}), 0);
  mark("en", R"({"version":"1"})");
  EXPECT_EQ(layout.presentBytes(item), 0);
  EXPECT_EQ(layout.missingBytes({item}), 150);
  EXPECT_EQ(layout.installedFolder("en"), pack);
}

TEST(LayoutFiles, SizesAndPartialNames) {
  auto folder = platform::PrivateTempFolder::create("tirlow-layout-");
  writeLayoutFile(folder.path() / "voice.bin", "12345");
  EXPECT_EQ(fileSize(folder.path() / "voice.bin"), 5);
  EXPECT_EQ(fileSize(folder.path() / "missing"), std::nullopt);
  EXPECT_EQ(partialPath(folder.path() / "voice.bin"), folder.path() / "voice.bin.part");
}
