// Installing a 500 MB language pack from a model host on 127.0.0.1 over
// HTTPS: manifest fetch, download into ".part" files, SHA-256 of every file,
// moves and the install marker, through the store as the application calls
// it. Measured against the goal of 200 MB/s ("ofGoal" is the share reached)
// and against a bare transfer of the same bytes through the same session
// ("ofBareTransfer": how much of the wire speed the install keeps).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "TirlowEngine/LanguagePacks/ModelStore.h"
#include "TirlowEngine/LanguagePacks/NetworkPolicy.h"
#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/Files/FreeSpace.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/tests/support/LocalHttpsServer.h"

namespace {

using namespace tirlow;

// One local server, its content and one session are built on the first use of host() and shared
// from then on. The benchmark first times a plain read of the served files, then times three
// installs through ModelStore, each into an emptied folder. Its own clock sums the install times,
// and the counters are worked out from that sum once the loop is done.
constexpr std::int64_t packBytes = 500'000'000;
// Must divide packBytes evenly, with a multiple of 8 per file: 500,000,000 / 4 is 125,000,000
// bytes, or 15,625,000 words. With 3 files the sum would be 499,999,998 and the check against
// packBytes after an install would fail.
constexpr int fileCount = 4;
constexpr double goalMegabytesPerSecond = 200;

struct Host {
  Host() : server({"models.bench"}), folder(platform::PrivateTempFolder::create("tirlow-bench-")) {
    ModelItem item{tirlow::PackKinds::recogniserID, "1", {}, "CC-BY-4.0", "bench"};
    // The seed must not be zero, since the shifts and XORs below would then give only zeros. The
    // state runs on from file to file, so each gets different content.
    std::uint64_t state = 88172645463325252ull;
    for (int i = 0; i < fileCount; ++i) {
      auto content = std::make_shared<std::string>(static_cast<std::size_t>(packBytes / fileCount), '\0');
      auto* words = reinterpret_cast<std::uint64_t*>(content->data());
      for (std::size_t w = 0; w < content->size() / 8; ++w) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        words[w] = state;
      }
      const std::string path = "Parakeet.mlmodelc/weights-" + std::to_string(i) + ".bin";
      // Path, hash and size go into the manifest from the same buffer that is served below, so
      // they match what the store downloads.
      item.files.push_back({path, platform::Sha256::hex(platform::Sha256::of(std::string_view(*content))),
                            static_cast<std::int64_t>(content->size())});
      server.serveBytes("/models/" + path, std::shared_ptr<const std::string>(content));
      if (i == 0) firstFile = path;
    }
    server.serveBytes("/models/manifest.json",
                      platform::json::dump(platform::json::encode(ModelManifest{1, {item}})));
    baseURL = *platform::net::Url::parse("https://models.bench/models");
    NetworkPolicy::Options options;
    options.trust = server.trust();
    options.connectionOverrides = server.connectionOverrides();
    session = NetworkPolicy::session(baseURL, "1.0.2", options);
  }

  // Declared before the session, so it is destroyed after it: the session never outlives the
  // server it talks to.
  platform::testing::LocalHttpsServer server;
  platform::PrivateTempFolder folder;
  platform::net::Url baseURL = *platform::net::Url::parse("https://models.bench");
  std::shared_ptr<platform::net::HttpSession> session;
  std::string firstFile;
};

Host& host() {
  static Host shared;
  return shared;
}

// Megabytes per second of a bare transfer, read and dropped.
double bareTransferRate() {
  auto& h = host();
  std::vector<std::byte> buffer(1u << 20);
  const auto start = std::chrono::steady_clock::now();
  std::int64_t total = 0;
  for (int i = 0; i < fileCount; ++i) {
    platform::net::HttpRequest request(h.baseURL.appendingPath(
        "Parakeet.mlmodelc/weights-" + std::to_string(i) + ".bin").absoluteString());
    auto stream = h.session->bytes(request);
    while (auto got = stream.read(buffer)) total += static_cast<std::int64_t>(got);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  // Megabytes are 10^6 bytes: 500,000,000 bytes in 1.25 s give 400.
  return static_cast<double>(total) / 1e6 / elapsed.count();
}

void BM_InstallPack(benchmark::State& state) {
  auto& h = host();
  const Layout layout{h.folder.path() / "Models"};
  const double bare = bareTransferRate();
  double seconds = 0;
  for (auto _ : state) {
    // Removing the last install and building a new store stay out of the measured time.
    state.PauseTiming();
    std::filesystem::remove_all(layout.root);
    ModelStore store(h.baseURL, layout, h.session, [root = layout.root] { return platform::availableSpace(root); });
    state.ResumeTiming();

    // This clock stops before the installedFolder check and the store's destruction, which the
    // library's own timer still counts.
    const auto start = std::chrono::steady_clock::now();
    auto progress = store.download({tirlow::PackKinds::recogniserID});
    std::int64_t last = 0;
    while (auto event = progress.receive()) last = event->received;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    seconds += elapsed.count();
    // A failed or partial install must not yield a rate, so the run ends here with no counters
    // set.
    if (last != packBytes || !store.installedFolder(tirlow::PackKinds::recogniserID)) {
      state.SkipWithError("the pack did not install");
      return;
    }
  }
  // Three installs in 10 s give 1500 MB / 10 = 150 MB/s, so ofGoal is 0.75; with a bare rate of
  // 400, ofBareTransfer is 0.375.
  const double rate = static_cast<double>(packBytes) * static_cast<double>(state.iterations()) / 1e6 / seconds;
  state.counters["MBps"] = rate;
  state.counters["ofGoal"] = rate / goalMegabytesPerSecond;
  state.counters["bareMBps"] = bare;
  state.counters["ofBareTransfer"] = rate / bare;
  std::filesystem::remove_all(layout.root);
}

// Wall time is reported because CPU time would miss the waits on the network and disk.
BENCHMARK(BM_InstallPack)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
