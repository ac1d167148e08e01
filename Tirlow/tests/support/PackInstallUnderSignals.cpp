// The command-line installer as the `tirlow` program runs it, over a local
// hub, for tests that stop it with a signal: "pack-install-under-signals
// fetch|build WORK". A thread that blocks no signal is running before the
// command starts, as the threads that libraries start before main are. In
// "fetch" the maker's large file arrives 600,000 bytes in under a second and
// then a trickle (WORK/sent tells when the trickle starts), so the stop
// comes with a part of the write buffer not yet written; in "build" the files come whole and the converter, a Python
// program like ours, waits until it is stopped. The pack's sources go in
// WORK/Models.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "Tirlow/App/PackInstallCommand.h"
#include "TirlowEngine/LanguagePacks/NetworkPolicy.h"
#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/tests/support/LocalHttpsServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tirlow;

const std::string kCommit(40, 'c');
constexpr std::size_t kLarge = 4'000'000;
constexpr std::size_t kAtOnce = 600'000;

std::string remotePath(const std::string& file) { return "/maker/model/resolve/" + kCommit + "/" + file; }

ModelFile fileOf(const std::string& path, const std::string& content) {
  return ModelFile{path, platform::Sha256::hex(platform::Sha256::of(content)), static_cast<std::int64_t>(content.size())};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "fetch" && std::string(argv[1]) != "build")) {
    std::cerr << "usage: pack-install-under-signals fetch|build WORK\n";
    return 2;
  }
  const bool trickle = std::string(argv[1]) == "fetch";
  const fs::path work = argv[2];

  std::thread([] {
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    never.wait(lock, [] { return false; });
  }).detach();

  platform::testing::LocalHttpsServer server({"hub.signals.test"});
  const std::string config = "{\"layers\": 2}";
  const auto large = std::make_shared<const std::string>(kLarge, 'w');
  server.serveBytes(remotePath("config.json"), config);
  if (trickle) {
    const auto sent = work / "sent";
    server.route(remotePath("model.safetensors"), [large, sent](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(large->size(), "application/octet-stream",
                                    [large, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset == kAtOnce) std::ofstream{sent};
                                      // Paced, so that a full buffer is reported
                                      // past the progress interval.
                                      const std::size_t step = offset < kAtOnce ? kAtOnce / 6 : 1;
                                      if (offset > 0) std::this_thread::sleep_for(offset < kAtOnce ? 100ms : 50ms);
                                      return sink.is_writable() && sink.write(large->data() + offset, step);
                                    });
    });
  } else {
    server.serveBytes(remotePath("model.safetensors"), large);
  }

  PackRecipe recipe;
  recipe.id = "align-xx";
  recipe.version = "v1";
  recipe.licence = "Apache-2.0";
  recipe.credit = "a maker's model";
  recipe.outPath = "packs/align-xx/v1";
  recipe.hub = HubSource{"maker/model", kCommit, {fileOf("config.json", config), fileOf("model.safetensors", *large)}};
  recipe.converter = "convert-test";
  recipe.builtBytes = 100;

  const auto converter = work / "bin" / "convert-test";
  fs::create_directories(converter.parent_path());
  std::ofstream(converter) << "#!/usr/bin/python3\n"
                              "import time\n"
                              "print('progress 0.1', flush=True)\n"
                              "while True:\n"
                              "    time.sleep(0.05)\n";
  ::chmod(converter.c_str(), 0755);

  NetworkPolicy::Options options;
  options.trust = server.trust();
  options.connectionOverrides = server.connectionOverrides();
  const auto hub = *platform::net::Url::parse("https://hub.signals.test");
  ModelStore::Builds builds;
  builds.recipes = {recipe};
  builds.hubURL = hub;
  builds.fetchHostManifest = false;
  builds.findConverter = [converter](std::string_view) -> std::optional<std::vector<std::string>> {
    return std::vector<std::string>{converter.string()};
  };
  builds.findBundle = [](std::string_view) -> std::optional<fs::path> { return std::nullopt; };
  ModelStore store(hub, Layout{work / "Models"}, NetworkPolicy::session(hub, "1.0", options),
                   [] { return std::int64_t{1} << 40; }, std::move(builds));

  PackInstallCommand::Options install;
  install.ids = {"align-xx"};
  install.models = work / "Models";
  return PackInstallCommand::main(install, store);
}
