// One 1 GiB model file streamed from a local model hub over HTTPS into its
// partial file on disk, as a repository download fetches it. Measured
// against the goal of 300 MB/s ("ofGoal" is the share reached) and against
// the bare HTTP session receiving the same file into nothing ("ofTransport":
// the share of the transport's own rate that survives writing, counting and
// the stall watchdog). "memoryGrowthMiB" is the largest resident-memory
// growth seen during the download (goal: under 16 MiB).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>

#include "Dezerezizi/Foundation/SystemInfo.h"
#include "Dezerezizi/ModelRegistry/HubSession.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "Dezerezizi/ModelRegistry/StreamedDownload.h"
#include "Dezerezizi/tests/support/LocalModelHub.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace {

using namespace dezerezizi;
namespace fs = std::filesystem;

constexpr std::int64_t fileSize = std::int64_t{1} << 30;
constexpr double goalBytesPerSecond = 300e6;
constexpr const char* repo = "Zoviva/bench-coreml";

struct Setup {
  testing::LocalModelHub hub;
  platform::PrivateTempFolder folder = platform::PrivateTempFolder::create("dezerezizi-bench-");
  double transportBytesPerSecond = 0;

  Setup() {
    hub.addGeneratedFile(repo, "main", "big.bin", fileSize);
    ModelRegistry::setBaseURLOverride(hub.baseURL());
    ModelHub::testing::setSharedSessionConfiguration(hub.sessionConfiguration());
  }
};

Setup& setup() {
  static Setup value;
  return value;
}

platform::net::HttpRequest request() {
  return ModelHub::authorizedRequest(ModelRegistry::fileURL(repo, "big.bin", "main"), 1800);
}

std::uint64_t resident() { return SystemInfo::residentMemoryBytes().value_or(0); }

// The HTTP session alone: the body is counted and dropped.
void TransportOnly(benchmark::State& state) {
  auto& s = setup();
  platform::net::HttpSession session(s.hub.sessionConfiguration());
  std::int64_t received = 0;
  for (auto _ : state) {
    auto done = std::make_shared<std::promise<void>>();
    std::atomic<std::int64_t> bytes{0};
    platform::net::DataTaskDelegate delegate;
    delegate.onData = [&bytes](std::span<const std::byte> chunk) { bytes += static_cast<std::int64_t>(chunk.size()); };
    delegate.onComplete = [done](std::exception_ptr) { done->set_value(); };
    const auto start = std::chrono::steady_clock::now();
    session.dataTask(request(), delegate);
    done->get_future().wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    received += bytes;
    s.transportBytesPerSecond = static_cast<double>(bytes) / seconds;
  }
  state.SetBytesProcessed(received);
  state.counters["MB/s"] = s.transportBytesPerSecond / 1e6;
}

void DownloadWithResume(benchmark::State& state) {
  auto& s = setup();
  const fs::path partial = s.folder.path() / "big.bin.partial";
  const fs::path sidecar = s.folder.path() / "big.bin.partial.etag";
  double rate = 0;
  std::uint64_t growth = 0;
  for (auto _ : state) {
    fs::remove(partial);
    const std::uint64_t before = resident();
    std::atomic<std::uint64_t> peak{before};
    std::int64_t nextSample = 0;
    const auto start = std::chrono::steady_clock::now();
    ModelHub::downloadWithResume(1, "big.bin", request(), partial, sidecar, fileSize, 1 << 20, 120,
                                 s.hub.sessionConfiguration(), [&](std::int64_t written, std::int64_t) {
                                   if (written < nextSample) return;
                                   nextSample = written + (32 << 20);
                                   peak = std::max<std::uint64_t>(peak, resident());
                                 });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (fs::file_size(partial) != static_cast<std::uintmax_t>(fileSize)) state.SkipWithError("incomplete download");
    rate = static_cast<double>(fileSize) / seconds;
    growth = std::max<std::uint64_t>(growth, peak - before);
  }
  fs::remove(partial);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * fileSize);
  state.counters["MB/s"] = rate / 1e6;
  state.counters["ofGoal"] = rate / goalBytesPerSecond;
  if (s.transportBytesPerSecond > 0) state.counters["ofTransport"] = rate / s.transportBytesPerSecond;
  state.counters["memoryGrowthMiB"] = static_cast<double>(growth) / (1 << 20);
}

}  // namespace

BENCHMARK(TransportOnly)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(DownloadWithResume)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

BENCHMARK_MAIN();
