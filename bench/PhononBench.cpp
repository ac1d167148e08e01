// The Phonon text front end on one core, each against its goal:
// - 100 KB of mixed text (prose, money, numbers, addresses, symbols,
//   emoji) normalised, as a real-time factor of speech at 150 words a
//   minute (>= 100,000x);
// - the chunker's own cost on the same text, beyond the normaliser it
//   calls first, with a trivial tokenizer (one id per byte, its time
//   counted in), as a share of the normaliser's time measured in the same
//   run (<= 20 %).
// The heap keeps its pages (KeptHeap.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "Dezerezizi/Phonon/PhononTextChunker.h"
#include "Dezerezizi/Phonon/PhononTextNormalizer.h"
#include "KeptHeap.h"

namespace {

using dezerezizi::PhononTextChunker;
using dezerezizi::PhononTextNormalizer;

std::string mixedText() {
  const std::vector<std::string> sentences = {
      "The committee met on a grey morning and talked for a long while about the harbour, the roads and "
      "the small school that needed a new roof before the winter came.",
      "It costs $5 million, call +1 555 123 4567 or 555 0199 before Friday.",
      "Tickets were \u20AC1,234.50 for the box, $0.99 online and \u00A51000 at the door; 50\u00A2 for a map.",
      "About 12345678 people came, 1,500 stayed, and the 1990-95 figures rose 10-20 percent.",
      "Write to john.doe@example.org, or visit https://www.example.com/sale-2 and example.co.uk today.",
      "Rated \u2605\u2605\u2605\u2606\u2606 overall, it was 25\u00B0C at noon and \u03C0r\u00B2 was on the board.",
      "He said \u201Cstop.\u201D and she laughed \U0001F602 \U0001F389, then Lt. Col. Smith said sooooo long.",
      "Note: see (below); the code 123-45-6789 was read, ending in -42, and and/or C++ both worked.",
      "In h\u0159\u00E1t and \u0141\u00F3d\u017A, E=mc\u00B2 and 2\u00B9\u2070 \u2248 1000 \u00D7 1.024 \u2764\uFE0F.",
  };
  std::string text;
  for (std::size_t i = 0; text.size() < 100 * 1024; ++i) {
    text += sentences[i % sentences.size()];
    text += i % 6 == 5 ? "\n\n" : " ";
  }
  return text;
}

double speechSeconds(const std::string& text) {
  std::istringstream in(text);
  std::size_t words = 0;
  for (std::string word; in >> word;) ++words;
  return static_cast<double>(words) / 150.0 * 60.0;
}

// The calling thread's processor time: other programs sharing the core do
// not count.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One id per byte: as cheap as a tokenizer can be. Its time counts in the
// chunker's (timing each call would cost more than the calls).
class ByteTokenizer : public dezerezizi::PhononChunkTokenizer {
 public:
  std::vector<std::int64_t> encode(std::string_view text) override {
    return std::vector<std::int64_t>(text.begin(), text.end());
  }
  std::string decode(std::span<const std::int64_t> ids) override {
    std::string text;
    text.reserve(ids.size());
    for (std::int64_t id : ids) text.push_back(static_cast<char>(id));
    return text;
  }
};

void BM_NormalizeMixedText(benchmark::State& state) {
  const std::string text = mixedText();
  const double speech = speechSeconds(text);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = PhononTextNormalizer::normalize(text);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["input_bytes"] = static_cast<double>(text.size());
  state.counters["output_bytes"] = static_cast<double>(bytes);
  state.counters["speech_s"] = speech;
  // Speech seconds per second of work; the goal is 100,000.
  state.counters["realtime_factor"] = benchmark::Counter(speech, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_NormalizeMixedText)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_ChunkerOwnShare(benchmark::State& state) {
  const std::string text = mixedText();
  ByteTokenizer tokenizer;
  // The fastest of each, so that a busy machine's stalls count in neither.
  double normalizeSeconds = 1e9;
  double chunkSeconds = 1e9;
  std::size_t chunks = 0;
  for (auto _ : state) {
    const double start = threadSeconds();
    std::string normalized = PhononTextNormalizer::normalize(text);
    const double middle = threadSeconds();
    std::vector<std::string> out = PhononTextChunker::chunk(text, tokenizer, 50);
    const double end = threadSeconds();
    benchmark::DoNotOptimize(normalized);
    chunks = out.size();
    normalizeSeconds = std::min(normalizeSeconds, middle - start);
    chunkSeconds = std::min(chunkSeconds, end - middle);
  }
  state.counters["chunks"] = static_cast<double>(chunks);
  // The chunk call minus the normaliser inside it, over the normaliser
  // (fastest runs of each); the goal is at most 0.20.
  state.counters["own_share_of_normalizer"] = (chunkSeconds - normalizeSeconds) / normalizeSeconds;
}
// Long enough that the fastest runs are found on a busy machine.
BENCHMARK(BM_ChunkerOwnShare)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(5);

}  // namespace

int main(int argc, char** argv) { return tirlow::bench::runKeepingHeapPages(argc, argv); }
