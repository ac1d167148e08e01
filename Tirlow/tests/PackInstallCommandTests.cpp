// The command-line installer over a pack store whose hub is a local server
// and whose converter is a small script following the converters' protocol,
// and the look-up that finds converters as the installed copy keeps them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "TirlowEngine/LanguagePacks/PackKinds.h"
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
using namespace std::chrono_literals;

// Forty characters, the length of a full Git commit hash. It is part of each URL the hub serves
// and of the folder under .sources where partial downloads stay, so tests build both from this one
// constant.
const std::string kCommit(40, 'c');

// Makes missing parent folders and replaces old content. The stream is a temporary that closes at
// the end of its statement, so the whole content is in the file before the mode changes.
void writeFile(const fs::path& path, std::string_view content, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  if (executable) ::chmod(path.c_str(), 0755);
}

// A file that cannot be opened reads as an empty string, so callers compare or print the result
// without a check of their own.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What one run of the command left behind. The two streams are kept apart because tests require
// err to be empty on success and to hold exactly one line on failure.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// A hub serving one recipe's files, its converter and a models folder.
struct CliHub {
  // Sets up a hub and a recipe that agree with each other, so that a plain install succeeds. Tests
  // then break or slow one part of it before they call store() or install().
  CliHub()
      : server({"hub.cli.test"}), folder(platform::PrivateTempFolder::create("tirlow-cli-")) {
    recipe.id = "align-xx";
    recipe.version = "v1";
    recipe.licence = "Apache-2.0";
    recipe.credit = "a maker's model";
    recipe.outPath = "packs/align-xx/v1";
    recipe.hub = HubSource{"maker/model", kCommit, {}};
    // serve() both adds the route and returns the entry with the content's size and hash, so
    // recipe and server cannot differ. This file has 13 bytes and the next one 300,000, which the
    // list shows together as 300 KB.
    recipe.hub->files.push_back(serve("config.json", "{\"layers\": 2}"));
    recipe.hub->files.push_back(serve("model.safetensors", std::string(300'000, 'w')));
    recipe.converter = "convert-test";
    // Only an estimate, far from what the build really takes. The list shows it as "about 100
    // bytes" until the pack is installed.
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

  // Answers for the maker's large file: `status` for the first `times`
  // requests, then the file.
  void answerFirst(int status, int times, std::optional<std::string> retryAfter = std::nullopt) {
    // Must be the same bytes as the constructor served, since the recipe holds their hash and
    // size. Both pointers are captured by value and so live as long as the route does.
    auto body = std::make_shared<const std::string>(300'000, 'w');
    // Counts requests across calls of the handler, which the server may run on different threads;
    // hence the atomic.
    auto seen = std::make_shared<std::atomic<int>>(0);
    server.route("/maker/model/resolve/" + kCommit + "/model.safetensors",
                 [=](const httplib::Request& request, httplib::Response& response) {
                   // fetch_add gives the count before this request. With `times` 1 the first
                   // request sees 0 and gets `status`, the second sees 1 and gets the file. With
                   // 100 the four tries of the store are used up first.
                   if (seen->fetch_add(1) >= times) return platform::testing::answerWithRange(request, response, body);
                   response.status = status;
                   if (retryAfter) response.set_header("Retry-After", *retryAfter);
                 });
  }

  // The maker's large file in two halves a moment apart: the store keeps
  // only its latest report, so without the wait a quick machine may go
  // from connecting straight to building and never show the fetch.
  void holdHalfWay() {
    server.route("/maker/model/resolve/" + kCommit + "/model.safetensors",
                 [](const httplib::Request&, httplib::Response& response) {
                   // The same bytes as the constructor's, or the finished download would not match
                   // the recipe's hash.
                   auto body = std::make_shared<const std::string>(300'000, 'w');
                   response.set_content_provider(
                       body->size(), "application/octet-stream",
                       [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                         // The provider is called again with the new offset until the whole length
                         // is sent. At offset 0 it writes bytes 0 to 149,999; at offset 150,000 it
                         // waits a second and writes the rest.
                         const std::size_t half = body->size() / 2;
                         if (offset == half) std::this_thread::sleep_for(1s);
                         const std::size_t end = offset < half ? half : body->size();
                         return sink.write(body->data() + offset, end - offset);
                       });
                 });
  }

  // Takes both the route and the recipe entry from one content. A test that later replaces the
  // route with other bytes leaves the recipe's hash as it was.
  ModelFile serve(const std::string& path, const std::string& content) {
    server.serveBytes("/maker/model/resolve/" + kCommit + "/" + path, content);
    return ModelFile{path, platform::Sha256::hex(platform::Sha256::of(content)),
                     static_cast<std::int64_t>(content.size())};
  }

  // Replaces the converter script. The store passes `--source <folder> --out <folder>`, so the two
  // folders are the second and fourth arguments; the header names them for the body. With `set -e`
  // a failed copy ends the script with an error instead of a half-made pack reported as done.
  void converter(const std::string& body) {
    writeFile(folder.path() / "bin" / "convert-test", "#!/bin/sh\nset -e\nsrc=\"$2\"\nout=\"$4\"\n" + body, true);
  }

  // Builds a new store from the current state of `recipe` and `shipped`. Both are copied, so a
  // test has to change them before this call; a later change does not reach a store already made.
  std::unique_ptr<ModelStore> store() {
    NetworkPolicy::Options options;
    // The trust and the overrides together let the made-up host name reach the local server over
    // HTTPS.
    options.trust = server.trust();
    options.connectionOverrides = server.connectionOverrides();
    // Keeps the policy's own rate but measures it over 2 s, so that the trickling hub is given up
    // quickly. The expected message names these 2 s.
    options.lowestRate = platform::net::LowestRate{NetworkPolicy::lowestRate.bytesPerSecond, 2};
    auto hub = *platform::net::Url::parse("https://hub.cli.test");
    auto session = NetworkPolicy::session(hub, "1.0", options);
    ModelStore::Builds builds;
    // The hub recipe goes first and the shipped ones follow; the listing test expects its lines in
    // this order.
    builds.recipes = {recipe};
    builds.recipes.insert(builds.recipes.end(), shipped.begin(), shipped.end());
    builds.hubURL = hub;
    // Without the manifest, the requests the server records are those for the recipe's files,
    // which lets a test demand that a second install makes none.
    builds.fetchHostManifest = false;
    const auto bin = folder.path() / "bin";
    // Looks at the disk at each call, so deleting the script is enough to make the converter
    // missing. `bin` is captured by value because the store keeps the function after this one has
    // returned.
    builds.findConverter = [bin](std::string_view name) -> std::optional<std::vector<std::string>> {
      if (!fs::exists(bin / std::string(name))) return std::nullopt;
      return std::vector<std::string>{(bin / std::string(name)).string()};
    };
    // A bundle is a folder of that name under bundles; a plain file of the same name does not
    // count.
    builds.findBundle = [bundles = folder.path() / "bundles"](std::string_view name) -> std::optional<fs::path> {
      if (!fs::is_directory(bundles / std::string(name))) return std::nullopt;
      return bundles / std::string(name);
    };
    auto store = std::make_unique<ModelStore>(hub, Layout{models()}, std::move(session),
                                              [] { return std::int64_t{1} << 40; }, std::move(builds));
    // Short waits between tries; a Retry-After is still honoured.
    store->setRetries({4, std::chrono::milliseconds(10), std::chrono::seconds(30)});
    return store;
  }

  // Runs the command in this process, from parsing to the exit code. Each call makes its own
  // store, so a second install knows of the first only through the disk. The store always works on
  // models(), so tests pass that same folder as --models.
  Outcome install(std::vector<std::string> arguments) {
    std::string error;
    const auto options = PackInstallCommand::parse(arguments, error);
    // Only for arguments that parse. A bad command line fails the test here, and the run still
    // goes on.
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
    // The lock file stays after a run and is no sign of trouble. Only the folder and the lock are
    // taken out, so a build's leftovers elsewhere in .staging still show up in the result.
    auto entries = testing::treeEntries(models());
    entries.erase(".staging");
    entries.erase(".staging/lock");
    return entries;
  }

  platform::testing::LocalHttpsServer server;
  platform::PrivateTempFolder folder;
  // Copied by store(). Tests may change it freely until then.
  PackRecipe recipe;
  // Packs copied from a folder this copy ships, in folder/bundles.
  std::vector<PackRecipe> shipped;
};

// Gives test bodies the hub's members directly. The table tests below make a CliHub for each case
// instead, since every case spoils its hub in its own way.
class PackInstallCommandTest : public ::testing::Test, public CliHub {};

// The installer as the program runs it, stopped by a signal once `ready`
// holds for its work folder and output.
struct StoppedRun {
  // The raw status from waitpid, to be read with WIFEXITED and WEXITSTATUS; it is not the exit
  // code itself.
  int status = 0;
  std::string out, err;
  std::chrono::steady_clock::duration afterSignal{};
};

// Starts the program, looks every 20 ms whether `ready` holds, sends the signal and waits for the
// end. A separate process is needed because the signal and the exit code concern a process as a
// whole.
StoppedRun stopWhen(const std::string& mode, const fs::path& work, int signal,
                    const std::function<bool(const fs::path&, const std::string&)>& ready) {
  // Files rather than pipes: they can be read again from the start at each look, and the program
  // cannot block on a full pipe that nobody empties.
  const auto out = work / "out.txt", err = work / "err.txt";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Owns the text that argv points into, so it has to stay alive and unchanged until the spawn.
  // The list of pointers must end with a null.
  std::vector<std::string> arguments{TIRLOW_PACK_INSTALL_UNDER_SIGNALS, mode, work.string()};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  StoppedRun run;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&files);
  // Nothing below may run with a pid of -1: kill would then signal every process this user may
  // signal, and waitpid would wait for any child.
  if (pid < 0) return run;
  // Bounds the wait for `ready`, so a program that hangs before that point fails the test instead
  // of holding it.
  const auto until = std::chrono::steady_clock::now() + 60s;
  bool exited = false;
  while (!ready(work, readFile(out)) && std::chrono::steady_clock::now() < until) {
    // WNOHANG only looks. If the program has already ended, this call reaps it and its pid may be
    // used again, so `exited` keeps the code below from signalling or waiting for it.
    if (::waitpid(pid, &run.status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  // These two expectations do not leave the function, so a program that never became ready is
  // still signalled and reaped below.
  EXPECT_FALSE(exited) << readFile(err);
  // Asked once more because the loop also ends at the deadline, when `ready` may still be false.
  EXPECT_TRUE(ready(work, readFile(out))) << readFile(out);
  if (!exited) {
    // What has arrived is in the write buffer, not yet in the file.
    std::this_thread::sleep_for(200ms);
    // Taken after the pause, so that afterSignal measures only the time from the signal to the
    // program's end.
    const auto sent = std::chrono::steady_clock::now();
    ::kill(pid, signal);
    ::waitpid(pid, &run.status, 0);
    run.afterSignal = std::chrono::steady_clock::now() - sent;
  }
  // Read after the program has ended, so its last lines are included.
  run.out = readFile(out);
  run.err = readFile(err);
  return run;
}


}  // namespace

// The table checks the error and the packs; the two remaining options are checked by the parse
// after it.
TEST(PackInstallCommandOptions, ParsesTheInstallAndTheListForms) {
  // `ids` holds what was read even when there is an error: `--install-pack a --models` lacks its
  // folder and still gives the pack a.
  const struct {
    std::vector<std::string> arguments;
    bool command;
    std::string error;
    std::vector<std::string> ids;
  } cases[] = {
      {{"--install-pack", "align-en", tirlow::PackKinds::recogniserID}, true, "", {"align-en", tirlow::PackKinds::recogniserID}},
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
    // Arguments that are no command are not handed to parse, so `error` and `ids` of such a case
    // are not compared.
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

// Shows one whole install through its output, the file on disk and the version read back, then
// repeats it on the same folder with a new store.
TEST_F(PackInstallCommandTest, InstallsAPackWithProgressAndTheNextRunFetchesNothing) {
  holdHalfWay();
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
  // The path is the models folder, the pack's id and then the recipe's outPath, which itself
  // starts with packs.
  EXPECT_EQ(readFile(models() / "align-xx/packs/align-xx/v1/config.json"), "{\"layers\": 2}");
  EXPECT_EQ(Layout{models()}.installedVersion("align-xx"), "v1");

  // Forgets the first install's requests, so that the check at the end counts only those of the
  // second run.
  server.clearRequests();
  const auto again = install({"--install-pack", "align-xx", "--models", models().string()});
  EXPECT_EQ(again.code, PackInstallCommand::installed) << again.err;
  EXPECT_NE(again.out.find("(0 bytes to fetch)"), std::string::npos) << again.out;
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PackInstallCommandTest, AnInstallWaitingForAnotherSaysSo) {
  // Another process's build holds the models folder for a while.
  fs::create_directories(models() / ".staging");
  // flock belongs to the open file, not to the process, so this descriptor shuts out the store's
  // own one although both are in this process. O_CLOEXEC keeps started programs from inheriting
  // it, which would hold the lock beyond the close.
  const int held = ::open((models() / ".staging/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // Closing the only descriptor releases the lock. The 1.5 s give the install time to meet the
  // lock and report the wait.
  std::thread other([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::close(held);
  });
  const auto outcome = install({"--install-pack", "align-xx", "--models", models().string()});
  other.join();
  EXPECT_EQ(outcome.code, PackInstallCommand::installed) << outcome.err;
  const std::string told = "align-xx: another install into " + models().string() + " is running; waiting for it to end\n";
  const auto at = outcome.out.find(told);
  EXPECT_NE(at, std::string::npos) << outcome.out;
  // Searches on from just behind the first hit; a second one would mean that the message repeats
  // while the install waits.
  EXPECT_EQ(outcome.out.find(told, at + 1), std::string::npos) << "told once: " << outcome.out;
  // The wait has to be told before the fetch. If the output never shows a fetch, find gives npos,
  // the largest size, and the comparison still holds.
  EXPECT_LT(at, outcome.out.find("align-xx: fetching")) << outcome.out;
}

// Each case breaks one thing, runs an install and checks four results: the exit code, a single
// error line, no installed version, and nothing in the models folder but kept downloads.
TEST(PackInstallCommand, FailuresEndWithOneLineAndTheirOwnCodeAndLeaveNoHalfPack) {
  struct Case {
    const char* name;
    // Called after the hub is complete and before the store exists, so it may change the server,
    // the script or the recipe.
    std::function<void(CliHub&)> arrange;
    std::vector<std::string> packs;
    int code;
    // When empty, the wording is not compared; the count of one line still is.
    std::string says;
    // A partial file that stays for the next try, with some bytes in it.
    std::string keeps = {};
  };
  // The counts in the messages come from the four tries set in store(). A 503 is tried until they
  // are used up, while a 400 fails at once, so its message has no count.
  const Case cases[] = {
      {"unknown pack", [](CliHub&) {}, {"align-zz"}, PackInstallCommand::usage,
       "tirlow: there is no pack align-zz to install; this copy installs align-xx\n"},
      {"not served",
       [](CliHub& t) { t.server.removeRoute("/maker/model/resolve/" + kCommit + "/model.safetensors"); },
       {"align-xx"}, PackInstallCommand::notServed,
       "tirlow: the model hub does not serve maker/model, which align-xx is built from\n"},
      {"converter fails",
       [](CliHub& t) {
         // Leaves a file in the out folder before it fails, so the check of the models folder
         // proves that a failed build is cleared away. The line on stderr becomes the reason in
         // the command's message.
         t.converter("echo half > \"$out/half.bin\"\necho 'model.safetensors: no tensor encoder.0.weight' >&2\nexit 2\n");
       },
       {"align-xx"}, PackInstallCommand::failed,
       "tirlow: align-xx could not be built: model.safetensors: no tensor encoder.0.weight\n"},
      {"converter missing", [](CliHub& t) { fs::remove(t.folder.path() / "bin/convert-test"); },
       {"align-xx"}, PackInstallCommand::failed,
       "tirlow: the program that builds align-xx (convert-test) is not installed with this copy of Tirlow\n"},
      {"hub unreachable", [](CliHub& t) { t.server.stop(); }, {"align-xx"},
       PackInstallCommand::unreachable, ""},
      {"hub keeps failing", [](CliHub& t) { t.answerFirst(503, 100); }, {"align-xx"}, PackInstallCommand::failed,
       "tirlow: the model hub answered HTTP 503 4 times in a row; what was fetched is kept for the next try\n"},
      {"hub refuses the request", [](CliHub& t) { t.answerFirst(400, 100); }, {"align-xx"}, PackInstallCommand::failed,
       "tirlow: align-xx could not be fetched: the model hub answered HTTP 400\n"},
      // Each answer announces the whole rest and breaks off after 50,000
      // bytes of it.
      {"hub cuts the body",
       [](CliHub& t) {
         t.server.route("/maker/model/resolve/" + kCommit + "/model.safetensors",
                        [](const httplib::Request& request, httplib::Response& response) {
                          const auto body = std::make_shared<const std::string>(300'000, 'w');
                          std::size_t from = 0;
                          if (request.has_header("Range")) {
                            // The header reads like `bytes=50000-`. Six characters are skipped and
                            // stoul stops at the dash, giving 50,000.
                            from = std::stoul(request.get_header_value("Range").substr(6));
                            response.status = 206;
                            response.set_header("Content-Range", "bytes " + std::to_string(from) + "-299999/300000");
                          }
                          response.set_content_provider(300'000 - from, "application/octet-stream",
                                                        [body, from](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                                          // The second call comes with offset 50,000 and
                                                          // returns false, which breaks the answer off. Each
                                                          // try resumes where the last ended: 0, 50,000,
                                                          // 100,000 and 150,000, so the fourth ends at
                                                          // 200,000, the message's 200 KB of 300 KB.
                                                          return offset == 0 && sink.write(body->data() + from, 50'000);
                                                        });
                        });
       },
       {"align-xx"}, PackInstallCommand::failed,
       "tirlow: the model hub ended model.safetensors early 4 times in a row, the last time at 200 KB of 300 KB; "
       "what was fetched is kept for the next try\n",
       ".sources/align-xx/" + kCommit + "/model.safetensors.part"},
      // A byte every 100 ms: never idle, and far below 1 KiB a second over
      // the window of 2 s these tests set.
      {"hub trickles",
       [](CliHub& t) {
         t.server.route("/maker/model/resolve/" + kCommit + "/model.safetensors",
                        [](const httplib::Request&, httplib::Response& response) {
                          response.set_content_provider(300'000, "application/octet-stream",
                                                        [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                                          std::this_thread::sleep_for(100ms);
                                                          // Without the is_writable check the answer could go
                                                          // on after the store has hung up: 300,000 bytes at
                                                          // ten a second take over eight hours.
                                                          return sink.is_writable() && sink.write("w", 1);
                                                        });
                        });
       },
       {"align-xx"}, PackInstallCommand::unreachable,
       "tirlow: the model hub is too slow (less than 1 KB a second for 2 s); what was fetched is kept for the next "
       "try\n",
       ".sources/align-xx/" + kCommit + "/model.safetensors.part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server and folder for each case, so a stopped server or a removed script does not
    // reach the next one.
    CliHub fresh;
    c.arrange(fresh);
    std::vector<std::string> arguments{"--install-pack"};
    arguments.insert(arguments.end(), c.packs.begin(), c.packs.end());
    arguments.insert(arguments.end(), {"--models", fresh.models().string()});
    const auto outcome = fresh.install(arguments);
    EXPECT_EQ(outcome.code, c.code) << outcome.err;
    if (!c.says.empty()) {
      EXPECT_EQ(outcome.err, c.says);
    }
    // One line, and it names the trouble.
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_EQ(outcome.out.find("installed"), std::string::npos) << outcome.out;
    EXPECT_FALSE(Layout{fresh.models()}.installedVersion("align-xx"));
    // What was fetched may stay under .sources for the next try. An entry anywhere else would be
    // part of a pack that was never finished.
    for (const auto& entry : fresh.leftInModels())
      EXPECT_TRUE(entry.starts_with(".sources")) << entry;
    if (!c.keeps.empty()) {
      // A missing file counts as 0 bytes and so fails here too.
      EXPECT_GT(fileSize(fresh.models() / c.keeps).value_or(0), 0);
    }
  }
}

// Stops a separate process once while it fetches and once while its converter runs, with each of
// the two signals. Each time it has to end by itself, with its own code and one line.
TEST(PackInstallCommand, AStopSignalEndsTheFetchOrTheBuildWithTheStoppedLineWhateverThreadsTheProcessHas) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  // Ready when a file named `sent` is in the work folder; the output is not looked at.
  auto fetching = [](const fs::path& work, const std::string&) { return fs::exists(work / "sent"); };
  // Ready when the converter's first progress has reached the output, so the signal comes while
  // the build is running.
  auto building = [](const fs::path&, const std::string& out) {
    return out.find("align-xx: building 10 %") != std::string::npos;
  };
  const struct {
    const char* mode;
    int signal;
    std::function<bool(const fs::path&, const std::string&)> ready;
  } cases[] = {
      {"fetch", SIGTERM, fetching},
      {"fetch", SIGINT, fetching},
      {"build", SIGTERM, building},
      {"build", SIGINT, building},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + strsignal(c.signal));
    // A new folder for each run, so that neither a kept partial file nor an old `sent` makes the
    // next run ready too early.
    auto work = platform::PrivateTempFolder::create("tirlow-stop-");
    const auto run = stopWhen(c.mode, work.path(), c.signal, c.ready);
    // A process killed by the signal would have no exit code to read, so the test stops here in
    // that case.
    ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status) << "\n" << run.out;
    EXPECT_EQ(WEXITSTATUS(run.status), PackInstallCommand::stopped) << run.err;
    EXPECT_EQ(run.err, "tirlow: stopped; nothing is left half installed, and the next run goes on from what was fetched\n");
    // Well inside the converter's grace of 5 s, after which it is killed.
    EXPECT_LT(run.afterSignal, 3s);
    EXPECT_FALSE(Layout{work.path() / "Models"}.installedVersion("align-xx"));
    if (std::string(c.mode) == "fetch") {
      // Every byte received is kept, the write buffer's too: the hub had
      // sent 600,000, two full buffers and a part of a third.
      const auto part = work.path() / "Models/.sources/align-xx" / kCommit / "model.safetensors.part";
      EXPECT_GE(fileSize(part).value_or(0), 600'000);
    }
  }
}

// The hub fails once and then serves the file, and a single install has to get through both
// without a word on stderr.
TEST(PackInstallCommand, AnswersThatMayPassAreTriedAgainAndTheInstallEndsInOneRun) {
  const struct {
    const char* name;
    int status;
    // Sent as the Retry-After header, in seconds; without a value the answer has no such header.
    std::optional<std::string> retryAfter;
  } cases[] = {
      {"a 500", 500, std::nullopt},
      {"a 503 asking to wait a second", 503, "1"},
      {"a 429", 429, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CliHub fresh;
    fresh.answerFirst(c.status, 1, c.retryAfter);
    const auto outcome = fresh.install({"--install-pack", "align-xx", "--models", fresh.models().string()});
    EXPECT_EQ(outcome.code, PackInstallCommand::installed) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(Layout{fresh.models()}.installedVersion("align-xx"), "v1");
    // One refused request and one that brought the file. A third would mean that something was
    // fetched twice.
    EXPECT_EQ(fresh.server.requestsFor("/maker/model/resolve/" + kCommit + "/model.safetensors").size(), 2u);
  }
}

// Each pack with what its download fetches and what it takes on disk (an
// estimate until it is built, then the folder's own size), where it comes
// from and its state.
TEST_F(PackInstallCommandTest, ListsThePacksWithTheirSizesSourcesAndState) {
  // Has a bundle and no hub source, which is why its line says "shipped" and "nothing to
  // download".
  PackRecipe speakers;
  speakers.id = "spk";
  speakers.version = "s1";
  speakers.licence = "GPL-3.0-or-later";
  speakers.credit = "generated";
  speakers.outPath = "packs/spk";
  speakers.bundle = "spk";
  // Differs on purpose from the 5,000 bytes the bundle really holds: the list says about 6 KB
  // before the install and 5 KB after it, so the two sources of the size can be told apart.
  speakers.builtBytes = 6000;
  // Has to be set before store(), which copies it.
  shipped = {speakers};
  writeFile(folder.path() / "bundles/spk/model.bin", std::string(5000, 's'));

  std::ostringstream out, err;
  auto packs = store();
  EXPECT_EQ(PackInstallCommand::list(*packs, out, err), PackInstallCommand::installed);
  EXPECT_EQ(out.str(),
            "align-xx\tdownload 300 KB\tabout 100 bytes on disk\tfrom maker/model (Apache-2.0)\tnot installed\n"
            "spk\tnothing to download\tabout 6 KB on disk\tshipped\tnot installed\n")
      << err.str();

  // This install uses a store of its own. `packs` was made earlier and must still show the new
  // state, so the list has to read it from the disk.
  ASSERT_EQ(install({"--install-pack", "align-xx", "spk", "--models", models().string()}).code, 0);
  std::ostringstream after;
  EXPECT_EQ(PackInstallCommand::list(*packs, after, err), PackInstallCommand::installed);
  const auto lines = after.str();
  // The built pack's own files: a config, a licence and the marker.
  const auto alignLine = lines.substr(0, lines.find('\n'));
  // The exact size is left open because it includes the marker, so only the start and the end of
  // the line are compared.
  EXPECT_TRUE(alignLine.starts_with("align-xx\tdownload 300 KB\t")) << alignLine;
  EXPECT_TRUE(alignLine.ends_with(" bytes on disk\tfrom maker/model (Apache-2.0)\tinstalled")) << alignLine;
  EXPECT_EQ(alignLine.find("about"), std::string::npos) << alignLine;
  // Compares everything after the first line, which also proves that no third line follows.
  EXPECT_EQ(lines.substr(lines.find('\n') + 1), "spk\tnothing to download\t5 KB on disk\tshipped\tinstalled\n");

  // An installed pack stays installed without its converter; the reason is only added at the end
  // of its line.
  fs::remove(folder.path() / "bin/convert-test");
  std::ostringstream missing;
  auto without = store();
  PackInstallCommand::list(*without, missing, err);
  EXPECT_TRUE(missing.str().starts_with(alignLine + "\tcannot be installed: its converter is not installed\n"))
      << missing.str();

  // Not installed and not installable here: the state, then the reason.
  fs::remove_all(models());
  // With the folder gone the size is the estimate again, and the line carries both the state and
  // the reason.
  std::ostringstream fresh;
  auto empty = store();
  PackInstallCommand::list(*empty, fresh, err);
  EXPECT_TRUE(fresh.str().starts_with(
      "align-xx\tdownload 300 KB\tabout 100 bytes on disk\tfrom maker/model (Apache-2.0)\tnot installed\tcannot be "
      "installed: its converter is not installed\n"))
      << fresh.str();
}

// Lays out an installed copy, with programs in one folder and scripts in another, and asks for
// names that should and should not be found.
TEST(PackTools, FindsAConverterProgramFirstThenAPythonScript) {
  auto folder = platform::PrivateTempFolder::create("tirlow-converters-");
  const auto programs = folder.path() / "lib/tirlow";
  const auto resources = folder.path() / "share/tirlow";
  const auto python = folder.path() / "python3";
  writeFile(python, "#!/bin/sh\n", true);
  writeFile(programs / "tirlow-convert-aligner", "#!/bin/sh\n", true);
  // Written without the executable bit; its presence alone must not make it a converter.
  writeFile(programs / "not-executable", "#!/bin/sh\n");
  writeFile(resources / "converters/tirlow-convert-parakeet.py", "print('progress 1')\n");
  // The same name exists as a script and as a program, and the program has to win.
  writeFile(resources / "converters/both.py", "\n");
  writeFile(programs / "both", "#!/bin/sh\n", true);

  using Command = std::optional<std::vector<std::string>>;
  // A script runs through the interpreter with -E and -s, so neither PYTHON variables nor the
  // user's own site folder change what it imports. The name with `../` leads to a program that
  // does exist and is still refused: a name must not hold a path.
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
  // With neither folder given there is nowhere to look, even for a name found above.
  EXPECT_FALSE(PackTools::findConverterIn("tirlow-convert-aligner", std::nullopt, std::nullopt, python));
}

// A Python converter run as the store runs one, when Debian's interpreter is
// there: the protocol's lines, its out folder and its failure line.
TEST_F(PackInstallCommandTest, APythonConverterBuildsThePack) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  const auto resources = folder.path() / "share/tirlow";
  // Finds its folders by option name, not by position. Python holds back output that does not go
  // to a terminal, so each line is flushed to reach the store at once.
  writeFile(resources / "converters/convert-py.py", R"(import pathlib, sys
source = pathlib.Path(sys.argv[sys.argv.index("--source") + 1])
out = pathlib.Path(sys.argv[sys.argv.index("--out") + 1])
print("stage copying", flush=True)
(out / "config.json").write_bytes((source / "config.json").read_bytes())
print("progress 1", flush=True)
)");
  // Changed before store() copies the recipe.
  recipe.converter = "convert-py";
  auto packs = store();
  // Takes over the recipes and settings of the usual store and replaces only the look-up, so the
  // converter is found the way the installed program finds it.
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
  // No --models here: the store already has its folder, and the file is read from there below.
  const auto code = PackInstallCommand::run(PackInstallCommand::parse({"--install-pack", "align-xx"}, error), python,
                                            out, err);
  EXPECT_EQ(code, PackInstallCommand::installed) << err.str();
  EXPECT_EQ(readFile(models() / "align-xx/packs/align-xx/v1/config.json"), "{\"layers\": 2}");
}

}  // namespace tirlow

namespace tirlow {

// Feeds reports of time and work done, and checks when there is an estimate and which reports its
// pace is taken from.
TEST(TimeLeft, ThePaceOfTheRecentStretchGivesTheTimeLeft) {
  using namespace std::chrono_literals;
  const TimeLeft::Clock::time_point t0{};
  // Looks back over 20 s and needs reports at least 2 s apart before it answers.
  TimeLeft left(20s, 2s);
  EXPECT_FALSE(left.secondsLeft(100));
  left.add(t0, 0);
  left.add(t0 + 1s, 10);
  // Less than the least stretch: no answer yet.
  EXPECT_FALSE(left.secondsLeft(100));
  left.add(t0 + 4s, 40);
  // 40 done in 4 s is 10 a second, so 100 more take 10 s.
  ASSERT_TRUE(left.secondsLeft(100));
  EXPECT_DOUBLE_EQ(*left.secondsLeft(100), 10.0);
  EXPECT_DOUBLE_EQ(*left.secondsLeft(0), 0.0);
  // The pace looks back over the window (and the one report before it):
  // the slow start is forgotten.
  left.add(t0 + 30s, 60);
  left.add(t0 + 40s, 260);
  left.add(t0 + 60s, 460);
  // The pace runs from the report at 40 s to the one at 60 s: 200 in 20 s, or 10 a second, so 300
  // take 30 s. Counted from the start it would be 460 in 60 s and give about 39 s.
  EXPECT_DOUBLE_EQ(*left.secondsLeft(300), 300 / ((460.0 - 260) / 20));
  // Work that went back (a retry from the start) starts over.
  left.add(t0 + 41s, 5);
  // The work done fell from 460 to 5, so the earlier reports no longer count and a single one
  // gives no pace.
  EXPECT_FALSE(left.secondsLeft(100));
  // Nothing moving gives no answer rather than forever.
  TimeLeft still;
  still.add(t0, 7);
  still.add(t0 + 10s, 7);
  // The stretch of 10 s is long enough, but the pace is 0 and there is nothing to divide by.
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
  // Reads the estimate for 50 more, a given time after the last report. No check is needed before
  // the dereference, as the two reports above already give a pace.
  const auto at = [&](std::chrono::milliseconds waited) { return *left.secondsLeft(50, t0 + 10s + waited); };
  // The values are the larger of 10 − waited and 10 · waited / 10. After 2 s that is 8 against 2,
  // after 8 s it is 2 against 8, and at 5 s both are 5.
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
    // Both branches change by one second per second, so a step of 100 ms moves the estimate by 0.1
    // up or down. The small extra allows for rounding.
    EXPECT_LE(std::abs(now - previous), 0.1 + 1e-9) << "jumps at " << ms << " ms";
    previous = now;
  }
  // Asked at the moment of the last report, the form with a time has to agree with the one
  // without.
  EXPECT_DOUBLE_EQ(*left.secondsLeft(50, t0 + 10s), *left.secondsLeft(50));
  // A report of no new work (a wait for the host, long after) keeps the
  // pace it came with; the wait shows at the reading.
  left.add(t0 + 40s, 50);
  ASSERT_TRUE(left.secondsLeft(50, t0 + 40s));
  // Work last moved at 10 s, so the wait is 30 s: 10 · 30 / 10 = 30. Counting the report without
  // new work as progress would give 10.
  EXPECT_NEAR(*left.secondsLeft(50, t0 + 40s), 30, 1e-9);
  // With nothing left to do the answer is 0, however long the wait has been.
  EXPECT_DOUBLE_EQ(*left.secondsLeft(0, t0 + 30s), 0.0);
  EXPECT_FALSE(TimeLeft().secondsLeft(50, t0));
}

}  // namespace tirlow
