// The synthesis text front end on one core, each against its goal:
// - the English synthesis normaliser on 10 kB of number-dense English with
//   the library answering "unchanged", so all seven rewrites run (<= 10 ms);
// - the same through the real library: its time beyond the bare
//   textnorm_fst_normalize call on the same text, as a share of that call,
//   both measured in the same run (<= 5 %);
// - splitting 100,000 characters at 510 (<= 5 ms), with the cut into
//   grapheme clusters that callers do first reported apart;
// - SSML processing of 10 kB holding 200 tags (<= 10 ms);
// - say-as cardinal, year and date readings (<= 10 us per call).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Dezerezizi/TtsFrontEnd/EnglishTextNormalizer.h"
#include "Dezerezizi/TtsFrontEnd/SSMLProcessor.h"
#include "Dezerezizi/TtsFrontEnd/SayAsInterpreter.h"
#include "Dezerezizi/TtsFrontEnd/SynthesisText.h"
#include "Dezerezizi/TtsFrontEnd/TextNormLibrary.h"
#include "platform/foundation/Text/Unicode.h"

namespace {

using dezerezizi::TextNormLibrary;

// A library that answers every call with an unchanged copy.
char* copyOf(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  std::memcpy(copy, text, size);
  return copy;
}
const TextNormLibrary unchangedLibrary{
    [](const char* text, const char*) { return copyOf(text); },
    copyOf,
    copyOf,
    copyOf,
    copyOf,
    [](const char* text, std::int32_t, std::uint32_t, std::int32_t) { return copyOf(text); },
    [](const char* text, const char*, std::int32_t, std::uint32_t, std::int32_t, std::int32_t) { return copyOf(text); },
    [](const char*, const char*) {},
    [](const char*) -> std::int32_t { return 0; },
    [] {},
    []() -> std::uint32_t { return 0; },
    []() -> const char* { return "unchanged"; },
    [](char* text) { std::free(text); },
};

// About 10 kB of English in which most words are written numbers: times,
// decades, decimals, ordinals, leading zeros, years, plain numbers and
// Roman list markers.
std::string numberDenseEnglish() {
  const std::vector<std::string> sentences = {
      "i. On the 21st we sold 1234 units at 3.14 each, and by 10:30 PM the count was 4096.",
      "ii. In the 1990s and the '80s agent 007 flew 12 times a year, 3 of them in 1999.",
      "iii. The 2nd, 3rd and 11th runs took 2.50 hours; run 0999 failed at 9:05 a.m. on day 17.",
      "iv. Between 1066 and 2024 there were 958 years, 52 weeks in each and 7 days a week.",
      "(v) Call 555 0142 at 4:45 pm, quote order 88 and the 101st page of 2100 pages.",
  };
  std::string text;
  for (std::size_t i = 0; text.size() < 10000; ++i) {
    text += sentences[i % sentences.size()];
    text += i % 5 == 4 ? "\n" : " ";
  }
  return text;
}

void BM_EnglishNormalizerOwnRewrites(benchmark::State& state) {
  const std::string text = numberDenseEnglish();
  dezerezizi::ScopedTextNormLibrary fake(unchangedLibrary);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto spoken = dezerezizi::EnglishTextNormalizer::normalize(text);
    bytes = spoken.size();
    benchmark::DoNotOptimize(spoken.data());
  }
  const auto calls = static_cast<double>(state.iterations());
  state.counters["input_bytes"] = static_cast<double>(text.size());
  state.counters["output_bytes"] = static_cast<double>(bytes);
  state.counters["goal_10ms_over_time"] = benchmark::Counter(0.010 * calls, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EnglishNormalizerOwnRewrites)->Unit(benchmark::kMillisecond);

// The library's answer for the text, handed back by the replaying table.
std::string& recordedAnswer() {
  static std::string answer;
  return answer;
}
const TextNormLibrary replayingLibrary{
    [](const char*, const char*) { return copyOf(recordedAnswer().c_str()); },
    copyOf,
    copyOf,
    copyOf,
    copyOf,
    [](const char* text, std::int32_t, std::uint32_t, std::int32_t) { return copyOf(text); },
    [](const char* text, const char*, std::int32_t, std::uint32_t, std::int32_t, std::int32_t) { return copyOf(text); },
    [](const char*, const char*) {},
    [](const char*) -> std::int32_t { return 0; },
    [] {},
    []() -> std::uint32_t { return 0; },
    []() -> const char* { return "replaying"; },
    [](char* text) { std::free(text); },
};

// The calling thread's processor time: other programs that share the core
// stretch the wall clock, not this one.
struct ThreadCpuClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ThreadCpuClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return time_point(duration(std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec));
  }
};

// What the normaliser hands the library (its Roman list markers already
// read out), kept by a table that passes the call on to the real library.
std::string& libraryInput() {
  static std::string input;
  return input;
}
const TextNormLibrary recordingLibrary{
    [](const char* text, const char* language) {
      libraryInput() = text;
      return TextNormLibrary::real().fstNormalize(text, language);
    },
    copyOf,
    copyOf,
    copyOf,
    copyOf,
    [](const char* text, std::int32_t, std::uint32_t, std::int32_t) { return copyOf(text); },
    [](const char* text, const char*, std::int32_t, std::uint32_t, std::int32_t, std::int32_t) { return copyOf(text); },
    [](const char*, const char*) {},
    [](const char*) -> std::int32_t { return 0; },
    [] {},
    []() -> std::uint32_t { return 0; },
    []() -> const char* { return "recording"; },
    [](char* text) { TextNormLibrary::real().freeString(text); },
};

// The bare library call and the normaliser through the real library are
// timed in turn in each iteration, on the thread's processor time, so they
// share the machine's state; their
// difference is the time beyond the call. On a busy machine that difference
// is small against the call's own spread, so the fastest of each is kept
// too, and the work outside the call is also timed alone: the normaliser
// with a table that hands back the library's recorded answer at once. The
// library is also timed on the text the normaliser hands it, which differs
// from the input where Roman list markers were read out.
void BM_EnglishNormalizerBeyondTheLibrary(benchmark::State& state) {
  const std::string text = numberDenseEnglish();
  const auto& library = TextNormLibrary::real();
  // The grammars load on first use; that is not part of either time.
  recordedAnswer() = *library.take(library.fstNormalize(text.c_str(), "en"));
  {
    dezerezizi::ScopedTextNormLibrary record(recordingLibrary);
    dezerezizi::EnglishTextNormalizer::normalize(text);
  }
  const std::string handedOver = libraryInput();
  using Clock = ThreadCpuClock;
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  double bare = 0, ours = 0, outside = 0;
  double fastestBare = 1e9, fastestOurs = 1e9, fastestHandedOver = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    char* spoken = library.fstNormalize(text.c_str(), "en");
    library.freeString(spoken);
    const auto middle = Clock::now();
    auto normalized = dezerezizi::EnglishTextNormalizer::normalize(text);
    const auto end = Clock::now();
    benchmark::DoNotOptimize(normalized.data());
    bare += seconds(middle - start);
    ours += seconds(end - middle);
    fastestBare = std::min(fastestBare, seconds(middle - start));
    fastestOurs = std::min(fastestOurs, seconds(end - middle));
    // The library on the text it is actually given: its own time, not ours.
    const auto handedStart = Clock::now();
    library.freeString(library.fstNormalize(handedOver.c_str(), "en"));
    fastestHandedOver = std::min(fastestHandedOver, seconds(Clock::now() - handedStart));
    constexpr int repeats = 20;
    dezerezizi::ScopedTextNormLibrary replay(replayingLibrary);
    const auto replayStart = Clock::now();
    for (int i = 0; i < repeats; ++i) {
      auto replayed = dezerezizi::EnglishTextNormalizer::normalize(text);
      benchmark::DoNotOptimize(replayed.data());
    }
    outside += seconds(Clock::now() - replayStart) / repeats;
  }
  const auto calls = static_cast<double>(state.iterations());
  state.counters["bare_call_ms"] = 1000 * bare / calls;
  state.counters["normalize_ms"] = 1000 * ours / calls;
  state.counters["beyond_pct"] = 100 * (ours - bare) / bare;
  // The fastest of each: what is left when the machine's other load is least.
  state.counters["fastest_beyond_pct"] = 100 * (fastestOurs - fastestBare) / fastestBare;
  state.counters["fastest_bare_ms"] = 1000 * fastestBare;
  state.counters["fastest_normalize_ms"] = 1000 * fastestOurs;
  state.counters["fastest_on_handed_text_ms"] = 1000 * fastestHandedOver;
  state.counters["outside_call_ms"] = 1000 * outside / calls;
  state.counters["outside_call_pct"] = 100 * outside / bare;
  state.counters["goal_pct"] = 5;
}
BENCHMARK(BM_EnglishNormalizerBeyondTheLibrary)->Unit(benchmark::kMillisecond)->Iterations(10);

// 100,000 characters of prose with punctuation, accents and emoji.
std::string longProse() {
  const std::string sentence =
      "The caf\u00e9 opened early; na\u00efve visitors queued outside \u2014 some for an hour \U0001F600. "
      "Was it worth it? Perhaps\u2026 the coffee, at least, was good/strong! ";
  std::string text;
  while (platform::unicode::graphemeClusters(text).size() < 100000) text += sentence;
  auto clusters = platform::unicode::graphemeClusters(text);
  clusters.resize(100000);
  text.clear();
  for (const auto& c : clusters) text += c;
  return text;
}

void BM_SplitHundredThousandCharacters(benchmark::State& state) {
  const auto characters = platform::unicode::graphemeClusters(longProse());
  std::size_t pieces = 0;
  for (auto _ : state) {
    auto ranges = dezerezizi::splitSynthesisText(characters, 510, dezerezizi::synthesisBreakCharacters());
    pieces = ranges.size();
    benchmark::DoNotOptimize(ranges.data());
  }
  const auto calls = static_cast<double>(state.iterations());
  state.counters["characters"] = static_cast<double>(characters.size());
  state.counters["pieces"] = static_cast<double>(pieces);
  state.counters["goal_5ms_over_time"] = benchmark::Counter(0.005 * calls, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SplitHundredThousandCharacters)->Unit(benchmark::kMillisecond);

// The callers' step before splitting, outside the goal.
void BM_GraphemeClustersOfHundredThousandCharacters(benchmark::State& state) {
  const std::string text = longProse();
  for (auto _ : state) {
    auto characters = platform::unicode::graphemeClusters(text);
    benchmark::DoNotOptimize(characters.data());
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_GraphemeClustersOfHundredThousandCharacters)->Unit(benchmark::kMillisecond);

// About 10 kB holding 200 tags: phoneme, sub and say-as (cardinal and date).
std::string markedUpTenKilobytes() {
  const std::vector<std::string> tags = {
      "<phoneme ph=\"t\u0259\u02c8m\u0251\u02d0to\u028a\">tomato</phoneme>",
      "<sub alias=\"World Wide Web\">WWW</sub>",
      "<say-as interpret-as=\"cardinal\">1234</say-as>",
      "<say-as interpret-as=\"date\">12/25/2024</say-as>",
  };
  std::string text;
  for (int i = 0; i < 200; ++i) {
    text += i % 3 ? "and so " : "then we said ";
    text += tags[static_cast<std::size_t>(i) % tags.size()];
    text += ' ';
  }
  while (text.size() < 10000) text += "more words. ";
  return text;
}

void BM_SsmlTenKilobytesTwoHundredTags(benchmark::State& state) {
  const std::string text = markedUpTenKilobytes();
  std::size_t overrides = 0;
  for (auto _ : state) {
    auto result = dezerezizi::SSMLProcessor::process(text);
    overrides = result.phoneticOverrides.size();
    benchmark::DoNotOptimize(result.text.data());
  }
  const auto calls = static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["overrides"] = static_cast<double>(overrides);
  state.counters["goal_10ms_over_time"] = benchmark::Counter(0.010 * calls, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SsmlTenKilobytesTwoHundredTags)->Unit(benchmark::kMillisecond);

void sayAs(benchmark::State& state, const char* text, const char* interpretAs, const char* format) {
  const std::optional<std::string_view> f = format ? std::optional<std::string_view>(format) : std::nullopt;
  for (auto _ : state) {
    auto words = dezerezizi::SayAsInterpreter::interpret(text, interpretAs, f);
    benchmark::DoNotOptimize(words.data());
  }
  const auto calls = static_cast<double>(state.iterations());
  state.counters["goal_10us_over_time"] = benchmark::Counter(0.00001 * calls, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(sayAs, cardinal, "1,234,567", "cardinal", nullptr)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sayAs, year, "1984", "year", nullptr)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sayAs, date, "12/25/2024", "date", "mdy")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
