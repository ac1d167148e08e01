// The command-line installer over a pack store whose hub is a local server
// and whose converter is a small script following the converters' protocol,
// and the look-up that finds converters as the installed copy keeps them.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "Tirlow/App/PackInstallCommand.h"
#include "Tirlow/AppServices/PackTools.h"
#include "Tirlow/AppServices/TimeLeft.h"
#include "TirlowEngine/LanguagePacks/ModelStore.h"
#include "TirlowEngine/LanguagePacks/NetworkPolicy.h"
#include "TirlowEngine/LanguagePacks/PackBuilder.h"
#include "TirlowEngine/tests/FolderTree.h"
#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/tests/support/LocalHttpsServer.h"

namespace tirlow {
namespace {

namespace fs = std::filesystem;

const std::string kCommit(40, 'c');

void writeFile(const fs::path& path, std::string_view content, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  if (executable) ::chmod(path.c_str(), 0755);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Outcome {
  int code = -1;
  std::string out, err;
};

// A hub serving one recipe's files, its converter and a models folder.
struct CliHub {
  CliHub()
      : server({"hub.cli.test"}), folder(platform::PrivateTempFolder::create("tirlow-cli-")) {
    recipe.id = "align-xx";
    recipe.version = "v1";
    recipe.licence = "Apache-2.0";
    recipe.credit = "a maker's model";
    recipe.outPath = "packs/align-xx/v1";
    recipe.hub = HubSource{"maker/model", kCommit, {}};
    recipe.hub->files.push_back(serve("config.json", "{\"layers\": 2}"));
    recipe.hub->files.push_back(serve("model.safetensors", std::string(300'000, 'w')));
    recipe.converter = "convert-test";
    recipe.builtBytes = 100;
    converter(R"(
echo "stage reading the checkpoint"
echo "progress 0.5"
# The store keeps only a build's latest step: held a moment, the half-way
# step reaches the command even on a busy machine.
sleep 1
cp "$src/config.json" "$out/config.json"
echo "licence" > "$out/LICENSE"
echo "progress 1"
)");
  }

  ModelFile serve(const std::string& path, const std::string& content) {
    server.serveBytes("/maker/model/resolve/" + kCommit + "/" + path, content);
    return ModelFile{path, platform::Sha256::hex(platform::Sha256::of(content)),
                     static_cast<std::int64_t>(content.size())};
  }

  void converter(const std::string& body) {
    writeFile(folder.path() / "bin" / "convert-test", "#!/bin/sh\nset -e\nsrc=\"$2\"\nout=\"$4\"\n" + body, true);
  }

  std::unique_ptr<ModelStore> store() {
    NetworkPolicy::Options options;
    options.trust = server.trust();
    options.connectionOverrides = server.connectionOverrides();
    auto hub = *platform::net::Url::parse("https://hub.cli.test");
    auto session = NetworkPolicy::session(hub, "1.0", options);
    ModelStore::Builds builds;
    builds.recipes = {recipe};
    builds.recipes.insert(builds.recipes.end(), shipped.begin(), shipped.end());
    builds.hubURL = hub;
    builds.fetchHostManifest = false;
    const auto bin = folder.path() / "bin";
    builds.findConverter = [bin](std::string_view name) -> std::optional<std::vector<std::string>> {
      if (!fs::exists(bin / std::string(name))) return std::nullopt;
      return std::vector<std::string>{(bin / std::string(name)).string()};
    };
    builds.findBundle = [bundles = folder.path() / "bundles"](std::string_view name) -> std::optional<fs::path> {
      if (!fs::is_directory(bundles / std::string(name))) return std::nullopt;
      return bundles / std::string(name);
    };
    return std::make_unique<ModelStore>(hub, Layout{models()}, std::move(session),
                                        [] { return std::int64_t{1} << 40; }, std::move(builds));
  }

  Outcome install(std::vector<std::string> arguments) {
    std::string error;
    const auto options = PackInstallCommand::parse(arguments, error);
    EXPECT_EQ(error, "");
    Outcome outcome;
    std::ostringstream out, err;
    auto packs = store();
    outcome.code = PackInstallCommand::run(options, *packs, out, err);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
  }

  fs::path models() const { return folder.path() / "Models"; }
  // What is in the models folder beside the store's own lock.
  std::set<std::string> leftInModels() const {
    auto entries = testing::treeEntries(models());
    entries.erase(".staging");
    entries.erase(".staging/lock");
    return entries;
  }

  platform::testing::LocalHttpsServer server;
  platform::PrivateTempFolder folder;
  PackRecipe recipe;
  // Packs copied from a folder this copy ships, in folder/bundles.
  std::vector<PackRecipe> shipped;
};

class PackInstallCommandTest : public ::testing::Test, public CliHub {};

}  // namespace

TEST(PackInstallCommandOptions, ParsesTheInstallAndTheListForms) {
  const struct {
    std::vector<std::string> arguments;
    bool command;
    std::string error;
    std::vector<std::string> ids;
  } cases[] = {
      {{"--install-pack", "align-en", "asr-parakeet-v3"}, true, "", {"align-en", "asr-parakeet-v3"}},
      {{"--install-pack", "align-en", "--models", "/tmp/m", "--keep-sources"}, true, "", {"align-en"}},
      {{"--list-packs"}, true, "", {}},
      {{"--install-pack"}, true, "--install-pack needs the packs to install", {}},
      {{"--install-pack", "a", "--models"}, true, "--models needs a folder", {"a"}},
      {{"--install-pack", "a", "--frobnicate"}, true, "unknown option --frobnicate", {"a"}},
      {{"--list-packs", "a"}, true, "--list-packs takes no packs", {"a"}},
      {{"--list-packs", "--install-pack", "a"}, true, "give either --install-pack or --list-packs", {"a"}},
      // Files handed over are no command: the window opens them.
      {{"/home/me/talk.tirlow"}, false, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    EXPECT_EQ(PackInstallCommand::isCommand(c.arguments), c.command);
    if (!c.command) continue;
    std::string error;
    const auto options = PackInstallCommand::parse(c.arguments, error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(options.ids, c.ids);
  }
  std::string error;
  const auto options = PackInstallCommand::parse({"--install-pack", "a", "--models", "/tmp/m", "--keep-sources"}, error);
  EXPECT_EQ(options.models, fs::path("/tmp/m"));
  EXPECT_TRUE(options.keepSources);
}

TEST_F(PackInstallCommandTest, InstallsAPackWithProgressAndTheNextRunFetchesNothing) {
  const auto outcome = install({"--install-pack", "align-xx", "--models", models().string()});
  EXPECT_EQ(outcome.code, PackInstallCommand::installed) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_NE(outcome.out.find("Installing align-xx into " + models().string()), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("to fetch"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("align-xx: fetching"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("align-xx: building"), std::string::npos) << outcome.out;
  // The converter's one report comes right after the build starts, and is
  // shown all the same.
  EXPECT_NE(outcome.out.find("align-xx: building 50 %"), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("align-xx: installed"), std::string::npos) << outcome.out;
  EXPECT_EQ(readFile(models() / "align-xx/packs/align-xx/v1/config.json"), "{\"layers\": 2}");
  EXPECT_EQ(Layout{models()}.installedVersion("align-xx"), "v1");

  server.clearRequests();
  const auto again = install({"--install-pack", "align-xx", "--models", models().string()});
  EXPECT_EQ(again.code, PackInstallCommand::installed) << again.err;
  EXPECT_NE(again.out.find("(0 bytes to fetch)"), std::string::npos) << again.out;
  EXPECT_TRUE(server.requests().empty());
}

TEST(PackInstallCommand, FailuresEndWithOneLineAndTheirOwnCodeAndLeaveNoHalfPack) {
  struct Case {
    const char* name;
    std::function<void(CliHub&)> arrange;
    std::vector<std::string> packs;
    int code;
    std::string says;
  };
  const Case cases[] = {
      {"unknown pack", [](CliHub&) {}, {"align-zz"}, PackInstallCommand::usage,
       "tirlow: there is no pack align-zz to install; this copy installs align-xx\n"},
      {"not served",
       [](CliHub& t) { t.server.removeRoute("/maker/model/resolve/" + kCommit + "/model.safetensors"); },
       {"align-xx"}, PackInstallCommand::notServed,
       "tirlow: the model hub does not serve maker/model, which align-xx is built from\n"},
      {"converter fails",
       [](CliHub& t) {
         t.converter("echo half > \"$out/half.bin\"\necho 'model.safetensors: no tensor encoder.0.weight' >&2\nexit 2\n");
       },
       {"align-xx"}, PackInstallCommand::failed,
       "tirlow: align-xx could not be built: model.safetensors: no tensor encoder.0.weight\n"},
      {"converter missing", [](CliHub& t) { fs::remove(t.folder.path() / "bin/convert-test"); },
       {"align-xx"}, PackInstallCommand::failed,
       "tirlow: the program that builds align-xx (convert-test) is not installed with this copy of Tirlow\n"},
      {"hub unreachable", [](CliHub& t) { t.server.stop(); }, {"align-xx"},
       PackInstallCommand::unreachable, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CliHub fresh;
    c.arrange(fresh);
    std::vector<std::string> arguments{"--install-pack"};
    arguments.insert(arguments.end(), c.packs.begin(), c.packs.end());
    arguments.insert(arguments.end(), {"--models", fresh.models().string()});
    const auto outcome = fresh.install(arguments);
    EXPECT_EQ(outcome.code, c.code) << outcome.err;
    if (!c.says.empty()) EXPECT_EQ(outcome.err, c.says);
    // One line, and it names the trouble.
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_EQ(outcome.out.find("installed"), std::string::npos) << outcome.out;
    EXPECT_FALSE(Layout{fresh.models()}.installedVersion("align-xx"));
    for (const auto& entry : fresh.leftInModels())
      EXPECT_TRUE(entry.starts_with(".sources")) << entry;
  }
}

// Each pack with what its download fetches and what it takes on disk (an
// estimate until it is built, then the folder's own size), where it comes
// from and its state.
TEST_F(PackInstallCommandTest, ListsThePacksWithTheirSizesSourcesAndState) {
  PackRecipe speakers;
  speakers.id = "spk";
  speakers.version = "s1";
  speakers.licence = "GPL-3.0-or-later";
  speakers.credit = "generated";
  speakers.outPath = "packs/spk";
  speakers.bundle = "spk";
  speakers.builtBytes = 6000;
  shipped = {speakers};
  writeFile(folder.path() / "bundles/spk/model.bin", std::string(5000, 's'));

  std::ostringstream out, err;
  auto packs = store();
  EXPECT_EQ(PackInstallCommand::list(*packs, out, err), PackInstallCommand::installed);
  EXPECT_EQ(out.str(),
            "align-xx\tdownload 300 KB\tabout 100 bytes on disk\tfrom maker/model (Apache-2.0)\n"
            "spk\tnothing to download\tabout 6 KB on disk\tshipped\n")
      << err.str();

  ASSERT_EQ(install({"--install-pack", "align-xx", "spk", "--models", models().string()}).code, 0);
  std::ostringstream after;
  EXPECT_EQ(PackInstallCommand::list(*packs, after, err), PackInstallCommand::installed);
  const auto lines = after.str();
  // The built pack's own files: a config, a licence and the marker.
  const auto alignLine = lines.substr(0, lines.find('\n'));
  EXPECT_TRUE(alignLine.starts_with("align-xx\tdownload 300 KB\t")) << alignLine;
  EXPECT_TRUE(alignLine.ends_with(" bytes on disk\tfrom maker/model (Apache-2.0)\tinstalled")) << alignLine;
  EXPECT_EQ(alignLine.find("about"), std::string::npos) << alignLine;
  EXPECT_EQ(lines.substr(lines.find('\n') + 1), "spk\tnothing to download\t5 KB on disk\tshipped\tinstalled\n");

  fs::remove(folder.path() / "bin/convert-test");
  std::ostringstream missing;
  auto without = store();
  PackInstallCommand::list(*without, missing, err);
  EXPECT_TRUE(missing.str().starts_with(alignLine + "\tcannot be installed: its converter is not installed\n"))
      << missing.str();
}

TEST(PackTools, FindsAConverterProgramFirstThenAPythonScript) {
  auto folder = platform::PrivateTempFolder::create("tirlow-converters-");
  const auto programs = folder.path() / "lib/tirlow";
  const auto resources = folder.path() / "share/tirlow";
  const auto python = folder.path() / "python3";
  writeFile(python, "#!/bin/sh\n", true);
  writeFile(programs / "tirlow-convert-aligner", "#!/bin/sh\n", true);
  writeFile(programs / "not-executable", "#!/bin/sh\n");
  writeFile(resources / "converters/tirlow-convert-parakeet.py", "print('progress 1')\n");
  writeFile(resources / "converters/both.py", "\n");
  writeFile(programs / "both", "#!/bin/sh\n", true);

  using Command = std::optional<std::vector<std::string>>;
  const struct {
    std::string name;
    Command command;
  } cases[] = {
      {"tirlow-convert-aligner", std::vector<std::string>{(programs / "tirlow-convert-aligner").string()}},
      {"tirlow-convert-parakeet",
       std::vector<std::string>{python.string(), "-E", "-s",
                                (resources / "converters/tirlow-convert-parakeet.py").string()}},
      {"both", std::vector<std::string>{(programs / "both").string()}},
      {"not-executable", std::nullopt},
      {"absent", std::nullopt},
      {"../tirlow/tirlow-convert-aligner", std::nullopt},
      {"", std::nullopt},
      {"..", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PackTools::findConverterIn(c.name, programs, resources, python), c.command) << c.name;
  // No interpreter: a script is no converter.
  EXPECT_FALSE(PackTools::findConverterIn("tirlow-convert-parakeet", programs, resources, folder.path() / "none"));
  EXPECT_FALSE(PackTools::findConverterIn("tirlow-convert-aligner", std::nullopt, std::nullopt, python));
}

// A Python converter run as the store runs one, when Debian's interpreter is
// there: the protocol's lines, its out folder and its failure line.
TEST_F(PackInstallCommandTest, APythonConverterBuildsThePack) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  const auto resources = folder.path() / "share/tirlow";
  writeFile(resources / "converters/convert-py.py", R"(import pathlib, sys
source = pathlib.Path(sys.argv[sys.argv.index("--source") + 1])
out = pathlib.Path(sys.argv[sys.argv.index("--out") + 1])
print("stage copying", flush=True)
(out / "config.json").write_bytes((source / "config.json").read_bytes())
print("progress 1", flush=True)
)");
  recipe.converter = "convert-py";
  auto packs = store();
  ModelStore::Builds builds = packs->builds();
  builds.findConverter = [resources](std::string_view name) {
    return PackTools::findConverterIn(name, std::nullopt, resources, "/usr/bin/python3");
  };
  NetworkPolicy::Options options;
  options.trust = server.trust();
  options.connectionOverrides = server.connectionOverrides();
  auto hub = *platform::net::Url::parse("https://hub.cli.test");
  ModelStore python(hub, Layout{models()}, NetworkPolicy::session(hub, "1.0", options),
                    [] { return std::int64_t{1} << 40; }, builds);
  std::string error;
  std::ostringstream out, err;
  const auto code = PackInstallCommand::run(PackInstallCommand::parse({"--install-pack", "align-xx"}, error), python,
                                            out, err);
  EXPECT_EQ(code, PackInstallCommand::installed) << err.str();
  EXPECT_EQ(readFile(models() / "align-xx/packs/align-xx/v1/config.json"), "{\"layers\": 2}");
}

}  // namespace tirlow

namespace tirlow {

TEST(TimeLeft, ThePaceOfTheRecentStretchGivesTheTimeLeft) {
  using namespace std::chrono_literals;
  const TimeLeft::Clock::time_point t0{};
  TimeLeft left(20s, 2s);
  EXPECT_FALSE(left.secondsLeft(100));
  left.add(t0, 0);
  left.add(t0 + 1s, 10);
  // Less than the least stretch: no answer yet.
  EXPECT_FALSE(left.secondsLeft(100));
  left.add(t0 + 4s, 40);
  ASSERT_TRUE(left.secondsLeft(100));
  EXPECT_DOUBLE_EQ(*left.secondsLeft(100), 10.0);
  EXPECT_DOUBLE_EQ(*left.secondsLeft(0), 0.0);
  // The pace looks back over the window (and the one report before it):
  // the slow start is forgotten.
  left.add(t0 + 30s, 60);
  left.add(t0 + 40s, 260);
  left.add(t0 + 60s, 460);
  EXPECT_DOUBLE_EQ(*left.secondsLeft(300), 300 / ((460.0 - 260) / 20));
  // Work that went back (a retry from the start) starts over.
  left.add(t0 + 41s, 5);
  EXPECT_FALSE(left.secondsLeft(100));
  // Nothing moving gives no answer rather than forever.
  TimeLeft still;
  still.add(t0, 7);
  still.add(t0 + 10s, 7);
  EXPECT_FALSE(still.secondsLeft(1));
}

// Between reports the estimate moves: it counts down while the wait is
// what the pace expects, then grows with a wait it does not explain, with
// no jump between the two; at the report itself it is the plain one.
TEST(TimeLeft, BetweenReportsTheEstimateCountsDownThenGrowsWithTheWait) {
  using namespace std::chrono_literals;
  const TimeLeft::Clock::time_point t0{};
  TimeLeft left(20s, 2s);
  left.add(t0, 0);
  left.add(t0 + 10s, 50);  // 5 a second: 50 more take 10 s
  const auto at = [&](std::chrono::milliseconds waited) { return *left.secondsLeft(50, t0 + 10s + waited); };
  const std::vector<std::pair<std::chrono::milliseconds, double>> cases = {
      {0ms, 10}, {2000ms, 8}, {4000ms, 6},           // counting down
      {5000ms, 5},                                   // where the two meet: 10 − 5 = 10 · 5 / 10
      {8000ms, 8}, {20000ms, 20},                    // a long wait: longer every second
  };
  for (const auto& [waited, expected] : cases) EXPECT_NEAR(at(waited), expected, 1e-9) << waited.count() << " ms";
  double previous = at(0ms);
  for (int ms = 100; ms <= 20000; ms += 100) {
    const double now = at(std::chrono::milliseconds(ms));
    EXPECT_NE(now, previous) << "stands still at " << ms << " ms";
    EXPECT_LE(std::abs(now - previous), 0.1 + 1e-9) << "jumps at " << ms << " ms";
    previous = now;
  }
  EXPECT_DOUBLE_EQ(*left.secondsLeft(50, t0 + 10s), *left.secondsLeft(50));
  // A report of no new work (a wait for the host, long after) keeps the
  // pace it came with; the wait shows at the reading.
  left.add(t0 + 40s, 50);
  ASSERT_TRUE(left.secondsLeft(50, t0 + 40s));
  EXPECT_NEAR(*left.secondsLeft(50, t0 + 40s), 30, 1e-9);
  EXPECT_DOUBLE_EQ(*left.secondsLeft(0, t0 + 30s), 0.0);
  EXPECT_FALSE(TimeLeft().secondsLeft(50, t0));
}

}  // namespace tirlow
