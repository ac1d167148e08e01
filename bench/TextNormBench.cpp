// The text-normalisation library: loading each embedded member from its
// bytes (time and bytes held, per member and per language), the FST
// normaliser per 100 bytes warm, both English sentence drivers over 60
// tokens with 0 and 1,000 custom rules, and one rule lookup at 1,000 rules.
// Goals, one core: load <= 250 ms and <= 64 MB per language; <= 10 ms per
// 100 bytes (>= 500x faster than speaking them at 15 characters a second);
// <= 1 us per rule lookup.

#include "textnorm/src/custom_rules/custom_rules.h"
#include "textnorm/src/fst/driver/driver.h"
#include "textnorm/src/fst/mod/grammars.h"
#include "textnorm/src/lib/sentence.h"
#include "textnorm/src/tn/en/mod.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace {

using textnorm::fst::mod::member;

std::size_t heap_in_use() { return mallinfo2().uordblks; }

void BM_LoadMember(benchmark::State& state) {
  const auto m = static_cast<member>(state.range(0));
  state.SetLabel(std::string(textnorm::fst::mod::member_name(m)));
  std::size_t held = 0;
  for (auto _ : state) {
    const std::size_t before = heap_in_use();
    auto grammar = textnorm::fst::load_grammar(textnorm::fst::mod::member_bytes(m));
    held = heap_in_use() - before;
    benchmark::DoNotOptimize(grammar);
  }
  state.counters["bytes_held"] = static_cast<double>(held);
  state.counters["member_bytes"] = static_cast<double>(textnorm::fst::mod::member_bytes(m).size());
}
BENCHMARK(BM_LoadMember)->DenseRange(0, static_cast<int>(textnorm::fst::mod::member_count) - 1)
    ->Unit(benchmark::kMillisecond);

const std::vector<std::pair<std::string, std::vector<member>>>& language_members() {
  static const std::vector<std::pair<std::string, std::vector<member>>> table = {
      {"en", {member::en_classify, member::en_verbalize, member::en_postprocess}},
      {"de", {member::de_classify, member::de_verbalize}},
      {"es", {member::es_classify, member::es_verbalize}},
      {"fr", {member::fr_classify, member::fr_verbalize}},
      {"hi", {member::hi_classify, member::hi_verbalize, member::hi_postprocess}},
      {"it", {member::it_classify, member::it_verbalize}},
      {"ja", {member::ja_classify, member::ja_verbalize}},
      {"zh", {member::zh_classify, member::zh_verbalize}},
  };
  return table;
}

void BM_LoadLanguage(benchmark::State& state) {
  const auto& [code, members] = language_members()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(code);
  std::size_t held = 0;
  for (auto _ : state) {
    const std::size_t before = heap_in_use();
    std::vector<std::shared_ptr<const textnorm::fst::FstGrammar>> grammars;
    for (const member m : members) grammars.push_back(textnorm::fst::load_grammar(textnorm::fst::mod::member_bytes(m)));
    held = heap_in_use() - before;
    benchmark::DoNotOptimize(grammars);
  }
  state.counters["bytes_held"] = static_cast<double>(held);
  state.counters["goal_ms"] = 250;
  state.counters["goal_bytes"] = 64.0 * 1024 * 1024;
}
BENCHMARK(BM_LoadLanguage)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

// About 100 bytes of ordinary text per language.
const char* sample(const std::string& code) {
  if (code == "hi") return "\xE0\xA4\xAE\xE0\xA5\x87\xE0\xA4\xB0\xE0\xA5\x87 \xE0\xA4\xAA\xE0\xA4\xBE\xE0\xA4\xB8 23 "
                           "\xE0\xA4\xB8\xE0\xA5\x87\xE0\xA4\xAC \xE0\xA4\xB9\xE0\xA5\x88\xE0\xA4\x82, "
                           "\xE0\xA4\x94\xE0\xA4\xB0 \xE0\xA4\xA4\xE0\xA5\x81\xE0\xA4\xAE? (\xE0\xA4\xB9\xE0\xA4\xBE\xE0\xA4\x81)";
  if (code == "ja") return "\xE7\xA7\x81\xE3\x81\xAF 23 \xE5\x80\x8B\xE3\x81\xAE\xE3\x82\x8A\xE3\x82\x93\xE3\x81\x94"
                           "\xE3\x82\x92\xE6\x8C\x81\xE3\x81\xA3\xE3\x81\xA6\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82 "
                           "\xE3\x81\x82\xE3\x81\xAA\xE3\x81\x9F\xE3\x81\xAF\xEF\xBC\x9F (\xE3\x81\xAF\xE3\x81\x84)";
  if (code == "zh") return "\xE6\x88\x91\xE6\x9C\x89 23 \xE4\xB8\xAA\xE8\x8B\xB9\xE6\x9E\x9C\xEF\xBC\x8C "
                           "\xE4\xBD\xA0\xE5\x91\xA2\xEF\xBC\x9F \xE4\xBB\x8A\xE5\xA4\xA9 (\xE5\xA5\xBD) "
                           "\xE5\xBE\x88\xE5\xA5\xBD\xE3\x80\x82 \xE8\xB0\xA2\xE8\xB0\xA2 \xE4\xBD\xA0";
  return "I have 23 apples, Dr. Smith said (on 5 May 2024) and paid $4.50 at 10:30 am, didn't he? Yes.";
}

void BM_FstNormalize(benchmark::State& state) {
  const std::string code = language_members()[static_cast<std::size_t>(state.range(0))].first;
  const std::string text = sample(code);
  state.SetLabel(code);
  benchmark::DoNotOptimize(textnorm::fst_normalize(text, code));  // warm: grammars loaded
  for (auto _ : state) benchmark::DoNotOptimize(textnorm::fst_normalize(text, code));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["input_bytes"] = static_cast<double>(text.size());
  // Seconds per 100 bytes; speaking 100 characters at 15 per second takes 6.67 s.
  state.counters["s_per_100B"] = benchmark::Counter(static_cast<double>(text.size()) / 100.0,
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_FstNormalize)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

std::string sixty_tokens() {
  std::string text;
  for (int i = 0; i < 60; ++i) text += (i % 5 == 4 ? "twenty " : "word ");
  return text;
}

void with_rules(std::size_t n) {
  textnorm::custom_rules::clear_rules();
  for (std::size_t i = 0; i < n; ++i) textnorm::custom_rules::add_rule("rule phrase " + std::to_string(i), "R");
}

void BM_NormalizeEnSentence(benchmark::State& state) {
  with_rules(static_cast<std::size_t>(state.range(0)));
  const std::string text = sixty_tokens();
  for (auto _ : state) benchmark::DoNotOptimize(textnorm::normalize_en_sentence(text));
  textnorm::custom_rules::clear_rules();
}
BENCHMARK(BM_NormalizeEnSentence)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_InverseNormalizeEnSentence(benchmark::State& state) {
  with_rules(static_cast<std::size_t>(state.range(0)));
  const std::string text = sixty_tokens();
  for (auto _ : state) {
    benchmark::DoNotOptimize(textnorm::inverse_normalize_en_sentence(text, 16, false, false, false));
  }
  // 60 positions, up to 16 candidate spans each (fewer near the end).
  state.counters["candidate_spans"] = 60 * 16 - 15 * 16 / 2;
  textnorm::custom_rules::clear_rules();
}
BENCHMARK(BM_InverseNormalizeEnSentence)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_RuleLookup(benchmark::State& state) {
  with_rules(1000);
  const std::string span = "word word word twenty word word";
  for (auto _ : state) benchmark::DoNotOptimize(textnorm::custom_rules::lookup(span));
  state.counters["goal_ns"] = 1000;
  textnorm::custom_rules::clear_rules();
}
BENCHMARK(BM_RuleLookup)->Unit(benchmark::kNanosecond);

// English written-to-spoken: the sentence driver and the FST normaliser on
// 60 written tokens (goal: normalize_en_sentence <= 5 ms), the number
// builders at their extremes, one 200-byte address and the Roman-numeral
// pre-pass on 10 kB (goal <= 1 ms).
namespace english {

std::string sixty_written_tokens() {
  const char* pieces[] = {"On", "January 5, 2024", "Dr.", "Smith", "paid", "$2,550", "for", "5 km", "of", "cable",
                          "at", "3:30 pm EST", "(about", "12,345", "feet),", "then", "1st", "prize:", "3.14", "and",
                          "1 1/2", "cups;", "call", "+1 (555) 123-4567", "or", "write", "user@example.com", "now."};
  std::string text;
  int tokens = 0;
  for (std::size_t i = 0; tokens < 60; i = (i + 1) % (sizeof(pieces) / sizeof(pieces[0]))) {
    if (!text.empty()) text += ' ';
    text += pieces[i];
    for (const char* c = pieces[i]; *c != 0; ++c) tokens += *c == ' ' ? 1 : 0;
    ++tokens;
  }
  return text;
}

void BM_EnNormalizeSentenceWritten(benchmark::State& state) {
  with_rules(static_cast<std::size_t>(state.range(0)));
  const std::string text = sixty_written_tokens();
  for (auto _ : state) benchmark::DoNotOptimize(textnorm::normalize_en_sentence(text));
  state.counters["goal_ms"] = 5;
  textnorm::custom_rules::clear_rules();
}
BENCHMARK(BM_EnNormalizeSentenceWritten)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_EnFstNormalizeWritten(benchmark::State& state) {
  with_rules(static_cast<std::size_t>(state.range(0)));
  const std::string text = sixty_written_tokens();
  benchmark::DoNotOptimize(textnorm::fst_normalize(text, "en"));  // warm
  for (auto _ : state) benchmark::DoNotOptimize(textnorm::fst_normalize(text, "en"));
  state.counters["input_bytes"] = static_cast<double>(text.size());
  state.counters["s_per_100B"] = benchmark::Counter(static_cast<double>(text.size()) / 100.0,
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
  textnorm::custom_rules::clear_rules();
}
BENCHMARK(BM_EnFstNormalizeWritten)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_EnNumberToWordsMin(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(textnorm::tn::en::en_number_to_words(std::numeric_limits<std::int64_t>::min()));
  }
}
BENCHMARK(BM_EnNumberToWordsMin)->Unit(benchmark::kNanosecond);

void BM_EnUnsignedToWordsMax(benchmark::State& state) {
  const auto max = ~static_cast<textnorm::uint128_t>(0);
  for (auto _ : state) benchmark::DoNotOptimize(textnorm::tn::en::en_unsigned_to_words(max));
}
BENCHMARK(BM_EnUnsignedToWordsMax)->Unit(benchmark::kNanosecond);

void BM_EnElectronicUrl(benchmark::State& state) {
  std::string url = "https://www.example.com";
  while (url.size() < 190) url += "/section-" + std::to_string(url.size());
  url += "/index.html";
  url.resize(200);
  for (auto _ : state) benchmark::DoNotOptimize(textnorm::tn::en::tn_en_electronic(url));
  state.counters["input_bytes"] = static_cast<double>(url.size());
}
BENCHMARK(BM_EnElectronicUrl)->Unit(benchmark::kMicrosecond);

void BM_EnRomanPrepass10k(benchmark::State& state) {
  std::string text;
  const char* lines[] = {"I. Introduction of the matter\n", "(ii) apples, pears and vines; see iv) below\n",
                         "Chapter XIV tells of the sixth voyage. ", "x = 5 and v. text with ix items\n"};
  for (std::size_t i = 0; text.size() < 10240; ++i) text += lines[i % 4];
  text.resize(10240);
  for (auto _ : state) benchmark::DoNotOptimize(textnorm::tn::en::tn_en_roman_prepass(text));
  state.counters["goal_ms"] = 1;
  state.counters["input_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_EnRomanPrepass10k)->Unit(benchmark::kMillisecond);

}  // namespace english

// English spoken-to-written: the sentence driver on a 60-token spoken
// sentence with 0 and 1,000 custom rules (goal <= 10 ms with none, at most
// 1.5x that with 1,000), and tokens per second on transcripts of 1,000 and
// 10,000 words (goal: 10x the input in at most 12x the time).
namespace english_spoken {

constexpr const char* sentence =
    "on the twenty first of march nineteen ninety nine doctor smith paid five dollars fifty for three quarters "
    "of the coffee at seven thirty p m then drove sixty kilometers per hour past one hundred and twenty houses "
    "and wrote to alpha at gamma dot delta for the second time about two point five million dollars and minus "
    "five degrees";

void BM_EnInverseNormalizeSentence60(benchmark::State& state) {
  with_rules(static_cast<std::size_t>(state.range(0)));
  const std::string text = sentence;
  for (auto _ : state) {
    benchmark::DoNotOptimize(textnorm::inverse_normalize_en_sentence(text, 16, false, false, false));
  }
  state.counters["tokens"] = 60;
  state.counters["goal_ms"] = 10;
  textnorm::custom_rules::clear_rules();
}
BENCHMARK(BM_EnInverseNormalizeSentence60)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

// A transcript of whole sentences: the 60-token sentence and shorter ones
// of ordinary words, cut at the word count asked.
std::string transcript(std::size_t words) {
  const std::string pieces[] = {sentence, "so we talked about it for a while and then everyone went home",
                                "she said it was nearly twenty years ago that the house was built",
                                "the meeting starts at half past nine in the morning"};
  std::string out;
  std::size_t count = 0;
  for (std::size_t i = 0; count < words; ++i) {
    std::size_t pos = 0;
    const std::string& piece = pieces[i % 4];
    while (pos < piece.size() && count < words) {
      const std::size_t end = std::min(piece.find(' ', pos), piece.size());
      if (!out.empty()) out += ' ';
      out.append(piece, pos, end - pos);
      ++count;
      pos = end + 1;
    }
    if (count < words) out += '.';
  }
  return out;
}

void BM_EnInverseNormalizeTranscript(benchmark::State& state) {
  const auto words = static_cast<std::size_t>(state.range(0));
  const std::string text = transcript(words);
  for (auto _ : state) {
    benchmark::DoNotOptimize(textnorm::inverse_normalize_en_sentence(text, 16, false, false, false));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * words));
  state.counters["words"] = static_cast<double>(words);
}
BENCHMARK(BM_EnInverseNormalizeTranscript)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace english_spoken

}  // namespace

BENCHMARK_MAIN();
