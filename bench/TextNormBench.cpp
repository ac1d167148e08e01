// The text-normalisation library: loading each embedded member from its
// bytes (time and bytes held, per member and per language), the FST
// normaliser per 100 bytes warm on a mixed sample, plain text and
// number-dense text per language, both English sentence drivers over 60
// tokens with 0 and 1,000 custom rules, the German, Spanish and French
// spoken-to-written sentence drivers over 60 tokens likewise, the Chinese,
// Japanese and Hindi written-to-spoken sentence driver over 60 tokens, and
// one rule lookup at 1,000 rules; Hindi spoken-to-written over 1,000,
// 10,000 and 100,000 number words as ratios of time.
// Goals, one core: load <= 250 ms and <= 64 MB per language; <= 10 ms per
// 100 bytes (>= 500x faster than speaking them at 15 characters a second);
// <= 1 us per rule lookup.

#include "textnorm/src/custom_rules/custom_rules.h"
#include "textnorm/src/fst/driver/driver.h"
#include "textnorm/src/fst/mod/grammars.h"
#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/lib/chains.h"
#include "textnorm/src/lib/sentence.h"
#include "textnorm/src/tn/en/mod.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using textnorm::fst::mod::member;

// Reads glibc's count of bytes in allocated chunks. The number covers the whole process, so it
// means something only as the difference of two readings with nothing else allocating in between.
// mallinfo2 is a glibc call, which ties this benchmark to that C library.
std::size_t heap_in_use() { return mallinfo2().uordblks; }

// The benchmark argument is cast straight to the enum, so the registration below, from 0 to
// member_count - 1, relies on the enumerators being contiguous and starting at 0. The grammar dies
// at the end of the loop body, inside the timed region, so whatever its release costs counts
// towards the load time, as do the two heap readings.
void BM_LoadMember(benchmark::State& state) {
  const auto m = static_cast<member>(state.range(0));
  state.SetLabel(std::string(textnorm::fst::mod::member_name(m)));
  std::size_t held = 0;
  for (auto _ : state) {
    const std::size_t before = heap_in_use();
    auto grammar = textnorm::fst::load_grammar(textnorm::fst::mod::member_bytes(m));
    // Must be read while the grammar is still in scope; after the closing brace its memory may
    // already be given back. The variable is overwritten on each pass, so the counter shows the
    // last iteration and not a sum or a mean.
    held = heap_in_use() - before;
    benchmark::DoNotOptimize(grammar);
  }
  state.counters["bytes_held"] = static_cast<double>(held);
  state.counters["member_bytes"] = static_cast<double>(textnorm::fst::mod::member_bytes(m).size());
}
BENCHMARK(BM_LoadMember)->DenseRange(0, static_cast<int>(textnorm::fst::mod::member_count) - 1)
    ->Unit(benchmark::kMillisecond);

// The position in this table is the benchmark argument: 0 is en, 1 is de, and so on up to 7 for
// zh. Three benchmarks below register the range 0 to 7 by hand, so a ninth row would go unmeasured
// until those ranges grow, and a removed row would make index 7 read past the end. A new language
// also needs its own branch in sample and texts, which otherwise hand back the English text.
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
  // The table is a function-local static, built on the first call and alive until the program
  // ends. That is why callers can bind references to its rows and keep them for a whole benchmark.
  return table;
}

// Loads a language's grammars one after the other and measures them as a set, since a language
// needs its members together. For en that is three grammars, for de two.
void BM_LoadLanguage(benchmark::State& state) {
  const auto& [code, members] = language_members()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(code);
  std::size_t held = 0;
  for (auto _ : state) {
    const std::size_t before = heap_in_use();
    // The vector keeps the grammars of this pass alive until the heap is read again, so the
    // difference is the total for the language and not just the last member. The vector's own
    // small buffer is allocated after the first reading and is therefore counted too.
    std::vector<std::shared_ptr<const textnorm::fst::FstGrammar>> grammars;
    for (const member m : members) grammars.push_back(textnorm::fst::load_grammar(textnorm::fst::mod::member_bytes(m)));
    held = heap_in_use() - before;
    benchmark::DoNotOptimize(grammars);
  }
  state.counters["bytes_held"] = static_cast<double>(held);
  // The goal counters are constants printed beside the measured values for the reader to compare.
  // Nothing here checks them, so a missed goal does not make the run fail.
  state.counters["goal_ms"] = 250;
  state.counters["goal_bytes"] = 64.0 * 1024 * 1024;
}
BENCHMARK(BM_LoadLanguage)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

// About 100 bytes of ordinary text per language.
const char* sample(const std::string& code) {
  // The branches compare the language code as text, and a code without a branch, en included,
  // falls through to the English sentence at the end. The texts are UTF-8 spelled as byte escapes,
  // so a visible character can take two or three bytes; the sizes meant here are bytes.
  if (code == "hi") return "\xE0\xA4\xAE\xE0\xA5\x87\xE0\xA4\xB0\xE0\xA5\x87 \xE0\xA4\xAA\xE0\xA4\xBE\xE0\xA4\xB8 23 "
                           "\xE0\xA4\xB8\xE0\xA5\x87\xE0\xA4\xAC \xE0\xA4\xB9\xE0\xA5\x88\xE0\xA4\x82, "
                           "\xE0\xA4\x94\xE0\xA4\xB0 \xE0\xA4\xA4\xE0\xA5\x81\xE0\xA4\xAE? (\xE0\xA4\xB9\xE0\xA4\xBE\xE0\xA4\x81)";
  if (code == "ja") return "\xE7\xA7\x81\xE3\x81\xAF 23 \xE5\x80\x8B\xE3\x81\xAE\xE3\x82\x8A\xE3\x82\x93\xE3\x81\x94"
                           "\xE3\x82\x92\xE6\x8C\x81\xE3\x81\xA3\xE3\x81\xA6\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82 "
                           "\xE3\x81\x82\xE3\x81\xAA\xE3\x81\x9F\xE3\x81\xAF\xEF\xBC\x9F (\xE3\x81\xAF\xE3\x81\x84)";
  if (code == "zh") return "\xE6\x88\x91\xE6\x9C\x89 23 \xE4\xB8\xAA\xE8\x8B\xB9\xE6\x9E\x9C\xEF\xBC\x8C "
                           "\xE4\xBD\xA0\xE5\x91\xA2\xEF\xBC\x9F \xE4\xBB\x8A\xE5\xA4\xA9 (\xE5\xA5\xBD) "
                           "\xE5\xBE\x88\xE5\xA5\xBD\xE3\x80\x82 \xE8\xB0\xA2\xE8\xB0\xA2 \xE4\xBD\xA0";
  if (code == "de") return "Ich habe 23 \xC3\x84pfel, sagte Dr. M\xC3\xBCller (am 5. Mai 2024) und zahlte 4,50 \xE2\x82\xAC um 10:30 Uhr. Ja.";
  if (code == "es") return "Tengo 23 manzanas, dijo el Dr. P\xC3\xA9rez (el 5 de mayo de 2024) y pag\xC3\xB3 4,50 \xE2\x82\xAC a las 10:30. S\xC3\xAD.";
  if (code == "fr") return "J'ai 23 pommes, dit le Dr Martin (le 5 mai 2024) et il a pay\xC3\xA9 4,50 \xE2\x82\xAC \xC3\xA0 10h30, non ? Oui.";
  if (code == "it") return "Ho 23 mele, ha detto il Dott. Rossi (il 5 maggio 2024) e ha pagato 4,50 \xE2\x82\xAC alle 10:30, vero? S\xC3\xAC.";
  return "I have 23 apples, Dr. Smith said (on 5 May 2024) and paid $4.50 at 10:30 am, didn't he? Yes.";
}

// Per language: ordinary words with a few marks, and text dense with
// numbers, money, dates, times and measures; about 100 bytes each.
struct text_pair {
  // Both members point at string literals, which live as long as the program, so a text_pair can
  // be returned and copied by value without owning anything.
  const char* plain;
  const char* numbers;
};

// Picks both texts by language code; like sample, it ends in the English pair for a code without a
// branch. The caller then chooses one of the two by its second argument.
text_pair texts(const std::string& code) {
  if (code == "de") {
    // The literal is broken after \xBC on purpose: a hex escape takes in every hex digit that
    // follows, and the b and e of "ber" are hex digits. Joined up, the escape would run on and no
    // longer fit a byte. The same split appears further down wherever a digit or a letter from a
    // to f follows an escape, so keep it when editing these texts.
    return {"Wir haben lange dar\xC3\xBC" "ber gesprochen, und dann sind alle nach Hause gegangen, sagte sie leise.",
            "Am 5. Mai 2024 um 10:30 Uhr zahlte er 4,50 \xE2\x82\xAC f\xC3\xBCr 2,5 kg, 3/4 von 12.345 St\xC3\xBC"
            "ck und 7 % Rabatt."};
  }
  if (code == "es") {
    return {"Hablamos de eso durante un rato y luego todos se fueron a casa, dijo ella en voz baja.",
            "El 5 de mayo de 2024 a las 10:30 pag\xC3\xB3 4,50 \xE2\x82\xAC por 2,5 kg, 3/4 de 12.345 piezas y un 7 % "
            "m\xC3\xA1s."};
  }
  if (code == "fr") {
    return {"Nous en avons parl\xC3\xA9 un moment, puis tout le monde est rentr\xC3\xA9 \xC3\xA0 la maison, a-t-elle "
            "dit.",
            "Le 5 mai 2024 \xC3\xA0 10h30, il a pay\xC3\xA9 4,50 \xE2\x82\xAC pour 2,5 kg, 3/4 de 12 345 pi\xC3\xA8"
            "ces et 7 % de remise."};
  }
  if (code == "hi") {
    return {"\xE0\xA4\xB9\xE0\xA4\xAE\xE0\xA4\xA8\xE0\xA5\x87 \xE0\xA4\x95\xE0\xA5\x81\xE0\xA4\x9B "
            "\xE0\xA4\xA6\xE0\xA5\x87\xE0\xA4\xB0 \xE0\xA4\x87\xE0\xA4\xB8 \xE0\xA4\xAC\xE0\xA4\xBE\xE0\xA4\xB0"
            "\xE0\xA5\x87 \xE0\xA4\xAE\xE0\xA5\x87\xE0\xA4\x82 \xE0\xA4\xAC\xE0\xA4\xBE\xE0\xA4\xA4 \xE0\xA4\x95"
            "\xE0\xA5\x80 \xE0\xA4\x94\xE0\xA4\xB0 \xE0\xA4\xAB\xE0\xA4\xBF\xE0\xA4\xB0 \xE0\xA4\xB8\xE0\xA4\xAC "
            "\xE0\xA4\x98\xE0\xA4\xB0 \xE0\xA4\x9A\xE0\xA4\xB2\xE0\xA5\x87 \xE0\xA4\x97\xE0\xA4\x8F, "
            "\xE0\xA4\x89\xE0\xA4\xB8\xE0\xA4\xA8\xE0\xA5\x87 \xE0\xA4\xA7\xE0\xA5\x80\xE0\xA4\xB0\xE0\xA5\x87 "
            "\xE0\xA4\xB8\xE0\xA5\x87 \xE0\xA4\x95\xE0\xA4\xB9\xE0\xA4\xBE\xE0\xA5\xA4",
            "5 \xE0\xA4\xAE\xE0\xA4\x88 2024 \xE0\xA4\x95\xE0\xA5\x8B 10:30 \xE0\xA4\xAC\xE0\xA4\x9C\xE0\xA5\x87 "
            "\xE0\xA4\x89\xE0\xA4\xB8\xE0\xA4\xA8\xE0\xA5\x87 2.5 \xE0\xA4\x95\xE0\xA4\xBF\xE0\xA4\xB2\xE0\xA5\x8B "
            "\xE0\xA4\x95\xE0\xA5\x87 \xE0\xA4\xB2\xE0\xA4\xBF\xE0\xA4\x8F \xE2\x82\xB9" "450 \xE0\xA4\xA6\xE0\xA4\xBF"
            "\xE0\xA4\x8F, 12,345 \xE0\xA4\xAE\xE0\xA5\x87\xE0\xA4\x82 \xE0\xA4\xB8\xE0\xA5\x87 3/4 \xE0\xA4\x94"
            "\xE0\xA4\xB0 7% \xE0\xA4\x9B\xE0\xA5\x82\xE0\xA4\x9F\xE0\xA5\xA4"};
  }
  if (code == "it") {
    return {"Ne abbiamo parlato per un po' e poi tutti sono tornati a casa, ha detto lei piano.",
            "Il 5 maggio 2024 alle 10:30 ha pagato 4,50 \xE2\x82\xAC per 2,5 kg, 3/4 di 12.345 pezzi e il 7 % in "
            "meno."};
  }
  if (code == "ja") {
    return {"\xE7\xA7\x81\xE3\x81\x9F\xE3\x81\xA1\xE3\x81\xAF\xE3\x81\x97\xE3\x81\xB0\xE3\x82\x89\xE3\x81\x8F"
            "\xE3\x81\x9D\xE3\x81\xAE\xE3\x81\x93\xE3\x81\xA8\xE3\x81\xAB\xE3\x81\xA4\xE3\x81\x84\xE3\x81\xA6"
            "\xE8\xA9\xB1\xE3\x81\x97\xE3\x80\x81\xE3\x81\x9D\xE3\x82\x8C\xE3\x81\x8B\xE3\x82\x89\xE3\x81\xBF"
            "\xE3\x82\x93\xE3\x81\xAA\xE5\xAE\xB6\xE3\x81\xAB\xE5\xB8\xB0\xE3\x81\xA3\xE3\x81\x9F\xE3\x81\xA8"
            "\xE5\xBD\xBC\xE5\xA5\xB3\xE3\x81\xAF\xE9\x9D\x99\xE3\x81\x8B\xE3\x81\xAB\xE8\xA8\x80\xE3\x81\xA3"
            "\xE3\x81\x9F\xE3\x80\x82",
            "2024\xE5\xB9\xB4" "5\xE6\x9C\x88" "5\xE6\x97\xA5" "10\xE6\x99\x82" "30\xE5\x88\x86\xE3\x81\xAB 2.5kg"
            "\xE3\x81\xA7 450\xE5\x86\x86\xE3\x80\x81 12,345\xE5\x80\x8B\xE3\x81\xAE 3/4 \xE3\x81\xA8 7% "
            "\xE5\xBC\x95\xE3\x81\x8D\xE3\x80\x82 100\xE4\xBA\xBA"};
  }
  if (code == "zh") {
    return {"\xE6\x88\x91\xE4\xBB\xAC\xE8\x81\x8A\xE4\xBA\x86\xE4\xB8\x80\xE4\xBC\x9A\xE5\x84\xBF\xE8\xBF\x99"
            "\xE4\xBB\xB6\xE4\xBA\x8B\xEF\xBC\x8C\xE7\x84\xB6\xE5\x90\x8E\xE5\xA4\xA7\xE5\xAE\xB6\xE9\x83\xBD"
            "\xE5\x9B\x9E\xE5\xAE\xB6\xE4\xBA\x86\xEF\xBC\x8C\xE5\xA5\xB9\xE8\xBD\xBB\xE5\xA3\xB0\xE8\xAF\xB4"
            "\xE9\x81\x93\xE3\x80\x82 \xE5\xA5\xBD\xE7\x9A\x84",
            "2024\xE5\xB9\xB4" "5\xE6\x9C\x88" "5\xE6\x97\xA5" "10\xE7\x82\xB9" "30\xE5\x88\x86\xEF\xBC\x8C 2.5"
            "\xE5\x85\xAC\xE6\x96\xA4 450\xE5\x85\x83\xEF\xBC\x8C 12,345\xE4\xBB\xB6 3/4 7% \xE6\x8A\x98\xE6\x89"
            "\xA3\xE3\x80\x82"};
  }
  return {"so we talked about it for a while and then everyone went home, and she said it was nearly over.",
          "Pay $4.50 on 5 May 2024 at 10:30 am, call 555-123-4567, ship 2.5 kg (3/4 full) by 12/25 or 1,000.50."};
}

// Shared body of the FST benchmarks that take one fixed text. The counter at the end holds
// hundreds of bytes per iteration; the library multiplies it by the iterations, divides by the
// time and then inverts the result. With 50 bytes at 1 ms per call the value is 0.5, the rate 500
// per second and the inverse 0.002 s per 100 bytes. The text must not be empty, as the inverse of
// zero has no useful meaning.
void fst_normalize_per_100_bytes(benchmark::State& state, const std::string& code, const std::string& text) {
  // This call stands before the loop and so outside the timing. Without it the first iteration
  // would carry the cost of loading the grammars, which BM_LoadLanguage measures separately.
  benchmark::DoNotOptimize(textnorm::fst_normalize(text, code));  // warm: grammars loaded
  for (auto _ : state) benchmark::DoNotOptimize(textnorm::fst_normalize(text, code));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["input_bytes"] = static_cast<double>(text.size());
  // Seconds per 100 bytes; speaking 100 characters at 15 per second takes 6.67 s.
  state.counters["s_per_100B"] = benchmark::Counter(static_cast<double>(text.size()) / 100.0,
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
  // Ten milliseconds against 6.67 s of speech is about 667 times faster, so a text that meets this
  // figure also meets the 500x stated at the top.
  state.counters["goal_s_per_100B"] = 0.010;
}

// The mixed sample above.
void BM_FstNormalize(benchmark::State& state) {
  // The index goes through language_members only to get the code; its member list is not used
  // here. Sharing the table keeps row numbers equal across the load and the normalise benchmarks,
  // so row 3 is French in both.
  const std::string code = language_members()[static_cast<std::size_t>(state.range(0))].first;
  state.SetLabel(code);
  fst_normalize_per_100_bytes(state, code, sample(code));
}
BENCHMARK(BM_FstNormalize)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

// Plain text (kind 0) and number-dense text (kind 1) per language.
void BM_FstNormalizeText(benchmark::State& state) {
  const std::string code = language_members()[static_cast<std::size_t>(state.range(0))].first;
  // The second argument is the kind of text. Comparing with zero makes it a plain switch: 0
  // selects the plain text, and any other value would select the number-dense one.
  const bool numbers = state.range(1) != 0;
  state.SetLabel(code + (numbers ? " number-dense" : " plain"));
  const text_pair t = texts(code);
  fst_normalize_per_100_bytes(state, code, numbers ? t.numbers : t.plain);
}
// ArgsProduct registers each pairing of the two lists, here 8 languages by 2 kinds, which makes 16
// rows. The order of the lists must match range(0) and range(1) in the body.
BENCHMARK(BM_FstNormalizeText)->ArgsProduct({benchmark::CreateDenseRange(0, 7, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond);

// English, one short number-dense sentence and a lettered telephone number
// with a street address: the shapes with the most candidate paths per byte.
void BM_EnFstNormalizeShort(benchmark::State& state) {
  // Argument 0 is the price, date and time sentence, and 1 the telephone number and address. The
  // chosen text also serves as the label, so the report shows exactly what was measured.
  const std::string text = state.range(0) == 0
                               ? "Pay $4.50 on 5 May 2024 at 10:30 am."
                               : "Call 1-800-FLOWERS at 12:30:45 or write to 42 Oak Ter, Salem, OR 97301.";
  state.SetLabel(text);
  fst_normalize_per_100_bytes(state, "en", text);
}
BENCHMARK(BM_EnFstNormalizeShort)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Builds 60 words in groups of five, four times "word" and then "twenty", which gives 48 plain
// words and 12 number words. Each word brings its own space, so the text ends in a space and is 48
// * 5 + 12 * 7 = 324 bytes long.
std::string sixty_tokens() {
  std::string text;
  for (int i = 0; i < 60; ++i) text += (i % 5 == 4 ? "twenty " : "word ");
  return text;
}

// Puts the process-wide rule store into a known state: emptied first, then filled with n distinct
// phrases from "rule phrase 0" upwards. With n = 0 it only clears. None of the texts measured with
// it contains such a phrase, so the rules make the store larger without occurring in the input.
// The store outlives a benchmark, which is why callers clear it again at their end; otherwise
// later benchmarks that never call this function would run with 1,000 rules left over.
void with_rules(std::size_t n) {
  textnorm::custom_rules::clear_rules();
  for (std::size_t i = 0; i < n; ++i) textnorm::custom_rules::add_rule("rule phrase " + std::to_string(i), "R");
}

// Rules and text are prepared before the loop and the store is emptied after it, so the time
// covers the driver call alone. Comparing the row for 0 rules with the one for 1,000 shows what a
// large rule store costs per sentence.
void BM_NormalizeEnSentence(benchmark::State& state) {
  with_rules(static_cast<std::size_t>(state.range(0)));
  const std::string text = sixty_tokens();
  for (auto _ : state) benchmark::DoNotOptimize(textnorm::normalize_en_sentence(text));
  textnorm::custom_rules::clear_rules();
}
BENCHMARK(BM_NormalizeEnSentence)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Runs the opposite direction on the same repeated text as BM_NormalizeEnSentence. The
// candidate_spans counter is worked out by hand and not measured: 60 positions with 16 spans each
// give 960, and the last 15 positions lose 1 to 15 spans, together 120, which leaves 840. If the
// limit of 16 in the call or the length of the text changes, that formula has to change with it.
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

// The span looked up is none of the phrases that with_rules adds, so this times a lookup of an
// absent phrase in a store of 1,000. The 1,000 in goal_ns is the 1 us goal expressed in
// nanoseconds and has nothing to do with the number of rules.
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

// Strings the pieces together in a circle until at least 60 space-separated tokens are reached.
// One round is 28 pieces but 36 tokens, since pieces such as "January 5, 2024" hold several; the
// second round stops after "3.14", its 24th token, at exactly 60. Pieces are added whole, so after
// an edit the total may end a little above 60.
std::string sixty_written_tokens() {
  const char* pieces[] = {"On", "January 5, 2024", "Dr.", "Smith", "paid", "$2,550", "for", "5 km", "of", "cable",
                          "at", "3:30 pm EST", "(about", "12,345", "feet),", "then", "1st", "prize:", "3.14", "and",
                          "1 1/2", "cups;", "call", "+1 (555) 123-4567", "or", "write", "user@example.com", "now."};
  std::string text;
  int tokens = 0;
  for (std::size_t i = 0; tokens < 60; i = (i + 1) % (sizeof(pieces) / sizeof(pieces[0]))) {
    if (!text.empty()) text += ' ';
    text += pieces[i];
    // A piece counts as its inner spaces plus one, the one being added after the loop: "3:30 pm
    // EST" has two spaces and counts as three tokens. This holds as long as the pieces have single
    // spaces and none at either end.
    for (const char* c = pieces[i]; *c != 0; ++c) tokens += *c == ' ' ? 1 : 0;
    ++tokens;
  }
  return text;
}

// Same driver as BM_NormalizeEnSentence, but on written forms such as dates, money and telephone
// numbers, where that one repeats two plain words. The two rows are therefore not comparable with
// each other.
void BM_EnNormalizeSentenceWritten(benchmark::State& state) {
  with_rules(static_cast<std::size_t>(state.range(0)));
  const std::string text = sixty_written_tokens();
  for (auto _ : state) benchmark::DoNotOptimize(textnorm::normalize_en_sentence(text));
  state.counters["goal_ms"] = 5;
  textnorm::custom_rules::clear_rules();
}
BENCHMARK(BM_EnNormalizeSentenceWritten)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

// Follows the steps of fst_normalize_per_100_bytes with custom rules added and no goal counter.
// The rules are set before the warm call, so the untimed call already sees the same store as the
// timed ones.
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

// The smallest 64-bit value is the awkward one for a signed number: its magnitude,
// 9223372036854775808, is one more than the largest int64_t, so it cannot simply be negated in
// that type. It also has the full 19 digits to spell out.
void BM_EnNumberToWordsMin(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(textnorm::tn::en::en_number_to_words(std::numeric_limits<std::int64_t>::min()));
  }
}
BENCHMARK(BM_EnNumberToWordsMin)->Unit(benchmark::kNanosecond);

void BM_EnUnsignedToWordsMax(benchmark::State& state) {
  // Complementing a zero that is already 128 bits wide sets all the bits, giving 2^128 - 1, a
  // number of 39 digits and the largest this type can hold.
  const auto max = ~static_cast<textnorm::uint128_t>(0);
  for (auto _ : state) benchmark::DoNotOptimize(textnorm::tn::en::en_unsigned_to_words(max));
}
BENCHMARK(BM_EnUnsignedToWordsMax)->Unit(benchmark::kNanosecond);

void BM_EnElectronicUrl(benchmark::State& state) {
  // The address grows by "/section-" and its own current length, so the path parts differ: 23
  // characters at first, then 34 after "/section-23", and so on up to 196, where the loop stops.
  std::string url = "https://www.example.com";
  while (url.size() < 190) url += "/section-" + std::to_string(url.size());
  url += "/index.html";
  // Cuts the address to exactly 200 bytes. The loop leaves at least 190 and the ending adds 11, so
  // there are at least 201 and resize always shortens; a shorter string would be padded with zero
  // bytes instead. Here 207 becomes 200 and the address ends in "/ind".
  url.resize(200);
  for (auto _ : state) benchmark::DoNotOptimize(textnorm::tn::en::tn_en_electronic(url));
  state.counters["input_bytes"] = static_cast<double>(url.size());
}
BENCHMARK(BM_EnElectronicUrl)->Unit(benchmark::kMicrosecond);

void BM_EnRomanPrepass10k(benchmark::State& state) {
  std::string text;
  // The lines mix numerals in several positions, at the start of a line, in brackets, after a
  // word, with letters that merely look like numerals, such as the x in "x = 5". Two of the pieces
  // begin a line with one form or the other, which is why most of them end in a line break.
  const char* lines[] = {"I. Introduction of the matter\n", "(ii) apples, pears and vines; see iv) below\n",
                         "Chapter XIV tells of the sixth voyage. ", "x = 5 and v. text with ix items\n"};
  // Appends whole lines until 10,240 bytes are reached; the resize that follows trims the surplus.
  // The text is plain ASCII, so the cut can fall anywhere without splitting a character.
  for (std::size_t i = 0; text.size() < 10240; ++i) text += lines[i % 4];
  text.resize(10240);
  for (auto _ : state) benchmark::DoNotOptimize(textnorm::tn::en::tn_en_roman_prepass(text));
  state.counters["goal_ms"] = 1;
  state.counters["input_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_EnRomanPrepass10k)->Unit(benchmark::kMillisecond);

}  // namespace english

// German, Spanish and French written-to-spoken: the sentence driver on a
// 60-token paragraph per language (goal <= 5 ms on one core).
namespace latin_written {

// Row order is the benchmark argument: 0 de, 1 es, 2 fr, matching the range 0 to 2 registered
// below. A piece may hold several words, such as "a las", because sixty_tokens counts the spaces
// inside it.
const std::vector<std::pair<const char*, std::vector<const char*>>>& paragraphs() {
  static const std::vector<std::pair<const char*, std::vector<const char*>>> table = {
      {"de", {"Am", "3. Oktober 1990", "zahlte", "Dr.", "M\xC3\xBCller", "1.234,56 \xE2\x82\xAC", "f\xC3\xBCr", "5 km",
              "Kabel", "um", "14:30 Uhr", "(etwa", "12.345", "Meter),", "dann", "21.", "Preis:", "3,14", "und",
              "2,5 kg", "Mehl;", "ruf", "(030) 123-4567", "an", "oder", "schreib", "max_1@abc.de", "jetzt."}},
      {"es", {"El", "5 de mayo de 2024", "el", "Dr.", "P\xC3\xA9rez", "pag\xC3\xB3", "$21", "por", "5 km", "de",
              "cable", "a las", "14:30", "(unos", "12 345", "metros),", "luego", "1.o", "premio:", "3,14", "y",
              "2,5 kg", "de harina;", "llama al", "+34 912 345 678", "o", "escribe a", "ana@x-y.es", "ya."}},
      {"fr", {"Le", "14 juillet 1789", "le", "Dr", "Martin", "a pay\xC3\xA9", "\xC2\xA3" "21", "pour", "5 km", "de",
              "c\xC3\xA2" "ble", "\xC3\xA0", "12h45", "(environ", "12 345", "m\xC3\xA8tres),", "puis", "1er", "prix :",
              "3,14", "et", "2,5 kg", "de farine ;", "appelez le", "06.12.34.56.78", "ou", "\xC3\xA9" "crivez \xC3\xA0",
              "a@b.fr", "maintenant."}},
  };
  return table;
}

// Same counting as sixty_written_tokens, with the pieces passed in; the benchmark for Chinese,
// Japanese and Hindi calls it too. The list must not be empty, since the index is taken modulo its
// size. The result can pass 60: the German round is 35 tokens, the second reaches 59 at "und", and
// adding "2,5 kg" whole makes 61.
std::string sixty_tokens(const std::vector<const char*>& pieces) {
  std::string text;
  int tokens = 0;
  for (std::size_t i = 0; tokens < 60; i = (i + 1) % pieces.size()) {
    if (!text.empty()) text += ' ';
    text += pieces[i];
    for (const char* c = pieces[i]; *c != 0; ++c) tokens += *c == ' ' ? 1 : 0;
    ++tokens;
  }
  return text;
}

void BM_NormalizeSentenceWritten(benchmark::State& state) {
  // The names refer to entries of the static table and copy nothing. The index is not checked, so
  // the registered range has to stay within the number of rows.
  const auto& [code, pieces] = paragraphs()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(code);
  const std::string text = sixty_tokens(pieces);
  for (auto _ : state) benchmark::DoNotOptimize(textnorm::normalize_sentence(text, code));
  state.counters["input_bytes"] = static_cast<double>(text.size());
  state.counters["goal_ms"] = 5;
}
BENCHMARK(BM_NormalizeSentenceWritten)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace latin_written

// Chinese, Japanese and Hindi written-to-spoken: the sentence driver on a
// 60-token paragraph per language (goal <= 5 ms on one core).
namespace asian_written {

// Rows are 0 zh, 1 ja and 2 hi. The Hindi row is written mostly in Latin letters, so it exercises
// the numbers, dates and marks of that language and hardly its own script.
const std::vector<std::pair<const char*, std::vector<const char*>>>& paragraphs() {
  static const std::vector<std::pair<const char*, std::vector<const char*>>> table = {
      {"zh", {"会议", "2024年5月5日", "Dr.", "王", "付了", "¥12.50", "买", "5 km", "电缆", "在", "14:30", "(约",
              "12,345", "米),", "然后", "第3", "名:", "3.14", "和", "50%", "面粉;", "打", "+86 138 0013 8000", "或",
              "写信给", "wang@abc.cn", "现在。"}},
      {"ja", {"会議", "2024年12月25日", "Dr.", "田中", "は", "$1,000.50", "を", "5 km", "の", "ケーブル", "に",
              "10:30", "(約", "1,234", "メートル)", "次に", "第3", "位:", "3.14", "と", "50%", "の", "小麦粉;", "電話",
              "+81 3-1234-5678", "か", "tanaka@abc.jp", "まで。"}},
      {"hi", {"25 December 2024", "ko", "Dr.", "Sharma", "ne", "₹1,234.50", "diye", "5 km", "ke", "liye", "10:30",
              "baje", "(lagbhag", "12,34,567", "log),", "phir", "1st", "inaam:", "3.14", "aur", "50%", "aata;", "call",
              "+91 98765 43210", "ya", "likho", "sharma@abc.in", "ab."}},
  };
  return table;
}

void BM_NormalizeSentenceWrittenZhJaHi(benchmark::State& state) {
  const auto& [code, pieces] = paragraphs()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(code);
  // The pieces are joined with spaces for Chinese and Japanese as well, though these are normally
  // written without them. That keeps "60 tokens" comparable between the three rows.
  const std::string text = latin_written::sixty_tokens(pieces);
  for (auto _ : state) benchmark::DoNotOptimize(textnorm::normalize_sentence(text, code));
  state.counters["input_bytes"] = static_cast<double>(text.size());
  state.counters["goal_ms"] = 5;
}
BENCHMARK(BM_NormalizeSentenceWrittenZhJaHi)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace asian_written

// English spoken-to-written: the sentence driver on a 60-token spoken
// sentence with 0 and 1,000 custom rules (goal <= 10 ms with none, at most
// 1.5x that with 1,000), and tokens per second on transcripts of 1,000 and
// 10,000 words (goal: 10x the input in at most 12x the time).
namespace english_spoken {

// Exactly 60 words, from "on" to "degrees". The tokens counter in the benchmark below is a literal
// 60, so a change of wording has to keep the count or update that number. The transcript builder
// uses the same text as its first piece.
constexpr const char* sentence =
    "on the twenty first of march nineteen ninety nine doctor smith paid five dollars fifty for three quarters "
    "of the coffee at seven thirty p m then drove sixty kilometers per hour past one hundred and twenty houses "
    "and wrote to alpha at gamma dot delta for the second time about two point five million dollars and minus "
    "five degrees";

// Reports the sentence with 0 and with 1,000 rules as two rows; the 1.5x limit is the ratio of
// those rows and has to be worked out from the report, as the goal_ms counter gives only the limit
// without rules.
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
  // The four pieces have 60, 13, 13 and 10 words, so one round is 96. For 1,000 words that makes
  // ten rounds, 960 words, and then 40 words of the long sentence, so the transcript breaks off at
  // "and wrote".
  const std::string pieces[] = {sentence, "so we talked about it for a while and then everyone went home",
                                "she said it was nearly twenty years ago that the house was built",
                                "the meeting starts at half past nine in the morning"};
  std::string out;
  std::size_t count = 0;
  for (std::size_t i = 0; count < words; ++i) {
    std::size_t pos = 0;
    const std::string& piece = pieces[i % 4];
    while (pos < piece.size() && count < words) {
      // find returns npos at the last word of a piece, and min turns that into the end of the
      // piece. Then pos becomes one past the end and the inner loop stops without reading beyond
      // the text.
      const std::size_t end = std::min(piece.find(' ', pos), piece.size());
      if (!out.empty()) out += ' ';
      out.append(piece, pos, end - pos);
      ++count;
      pos = end + 1;
    }
    // The full stop is attached to the last word and does not count as a word. It is left out once
    // the requested count is reached, so the transcript ends without one, whether or not it was
    // cut in mid-sentence.
    if (count < words) out += '.';
  }
  return out;
}

// Sets no rules itself and so depends on earlier benchmarks having cleared the store. Items are
// words, so the report gives words per second; ten times the input in at most twelve times the
// time means the rate at 10,000 words must be at least 10/12, about 83 %, of the rate at 1,000.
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

// Hindi, Japanese and Chinese spoken-to-written: each pass chain on a
// 60-token text; 200 KB of kanji numerals without 点 through the Japanese
// and Chinese chains (goal <= 50 ms each on one core); 1,000 and 10,000
// Hindi words through the Hindi chain (10x the words in at most 12x the
// time: compare ns_per_word of the two).
namespace asian_spoken {

// Sixty tokens: words, or for Japanese and Chinese numerals and the
// characters between them.
const std::vector<std::pair<const char*, std::string>>& texts() {
  // Built once by a lambda that runs on the first call. Rows are 0 hi, 1 ja, 2 zh, and BM_HiWords
  // relies on Hindi being first. Inside this namespace the name hides the outer texts that takes a
  // language code.
  static const std::vector<std::pair<const char*, std::string>> table = [] {
    const std::string hi_piece =
        "श्रीमान शर्मा ने पांच मई दो हज़ार बीस को साढ़े तीन बजे पांच रुपये और पचास पैसे में दो सौ ग्राम "
        "आम खरीदे फिर सवा दो लीटर दूध लिया और तीन बटा चार हिस्सा बांटा वह दो सौवां ग्राहक था तीन दशमलव "
        "एक चार किलोमीटर दूर रहता है उसका नंबर नौ आठ सात छह पांच चार तीन दो एक शून्य है मकान एक दो तीन "
        "में है";
    const std::string ja_piece =
        "二千二十四年三月五日月曜日に三人と五人が十二時三十分から四分の一と三点一四を第三番目に読んだ八十から九十年代の"
        "一万二千三百四十五円と三億五千万と千九百九十年代の二十一世紀";
    const std::string zh_piece =
        "二〇二四年三月十五日下午三点半我花了一点五万元和五美元买了三分之一的股票第一万二千名的一千二百点五分之一"
        "和壹仟贰佰叁拾肆元以及十二点三十分十五秒的脱氧核糖核酸三个人和五个人";
    auto sixty_words = [](const std::string& text) {
      auto words = textnorm::itn::split_white_space(text);
      // The min lets resize only shorten; without it a text under 60 words would be filled up with
      // empty entries, and the join would add stray spaces. The Hindi text has 67 words, so the
      // cut falls right after its run of ten digit words. The Japanese and Chinese texts have no
      // spaces to split at and are used whole.
      words.resize(std::min<std::size_t>(words.size(), 60));
      return textnorm::itn::join_words(words, " ");
    };
    return std::vector<std::pair<const char*, std::string>>{
        {"hi", sixty_words(hi_piece)}, {"ja", ja_piece}, {"zh", zh_piece}};
  }();
  return table;
}

// Calls itn_dispatch directly with a language code, where the English and Latin-script benchmarks
// go through the sentence drivers. No rules are set here.
void BM_PassChain60(benchmark::State& state) {
  const auto& [code, text] = texts()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(code);
  for (auto _ : state) benchmark::DoNotOptimize(textnorm::itn_dispatch(text, code));
  state.counters["goal_ms"] = 10;
}
BENCHMARK(BM_PassChain60)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Numerals of every size, each run ended by a counter word, no 点.
std::string kanji_numerals(const char* code, std::size_t bytes) {
  // Wrapping the pointer in a string_view compares the characters. Comparing the bare const char*
  // with the literal would compare addresses. A code other than "zh" gets the Japanese lists.
  const bool zh = std::string_view(code) == "zh";
  const std::vector<std::string> runs = zh ? std::vector<std::string>{"一万二千三百四十五", "三亿零五", "两千零二十四",
                                                                      "五万", "壹仟贰佰叁拾肆", "二〇二四"}
                                           : std::vector<std::string>{"一万二千三百四十五", "三億五千万", "二千二十四",
                                                                      "百二十三", "千九百九十", "二〇二四"};
  const std::vector<std::string> counters = zh ? std::vector<std::string>{"个", "人", "年", "月", "日", "元"}
                                               : std::vector<std::string>{"人", "円", "年", "月", "日", "本"};
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    out += runs[i % runs.size()];
    // The run changes at each step, the counter only after all six runs have been used, so 36
    // different pairs appear before the text repeats: step 0 gives the first run with the first
    // counter, step 6 the same run with the second. Advancing both together would yield just six
    // pairs. Whole runs are appended and nothing is cut, so the text may slightly exceed the size
    // asked but never splits a multi-byte character.
    out += counters[(i / runs.size()) % counters.size()];
  }
  return out;
}

// The text is built once before the loop, at least 204,800 bytes of it. Size is counted in bytes
// and not in characters; these characters take three bytes each in UTF-8, so it is roughly 68,000
// characters.
void BM_KanjiNumerals200KB(benchmark::State& state) {
  const char* code = state.range(0) == 0 ? "ja" : "zh";
  const std::string text = kanji_numerals(code, 200 * 1024);
  state.SetLabel(code);
  for (auto _ : state) benchmark::DoNotOptimize(textnorm::itn_dispatch(text, code));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["goal_ms"] = 50;
}
BENCHMARK(BM_KanjiNumerals200KB)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_HiWords(benchmark::State& state) {
  const auto words = static_cast<std::size_t>(state.range(0));
  const auto piece = textnorm::itn::split_white_space(texts()[0].second);
  // Holds views only. The characters belong to the static table or to piece, and both live until
  // join_words has made its own string.
  std::vector<std::string_view> chosen;
  for (std::size_t i = 0; i < words; ++i) chosen.push_back(piece[i % piece.size()]);
  const std::string text = textnorm::itn::join_words(chosen, " ");
  for (auto _ : state) benchmark::DoNotOptimize(textnorm::itn_dispatch(text, "hi"));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * words));
  // The iterations are multiplied in by hand here, so a plain rate is enough; with the
  // iteration-invariant flag they would count twice. Inverted, the value is seconds per word:
  // 1,000 words in 0.25 ms give 2.5e-7, that is 250 ns.
  state.counters["ns_per_word"] = benchmark::Counter(static_cast<double>(words) * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HiWords)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Hindi spoken-to-written over runs of number words only: digit words, the
// scale word "सौ" repeated, and mixed number and scale words. Each run
// times 1,000, 10,000 and 100,000 words of one kind in the same process
// (the best of nine, five and three tries) and reports 10,000 and 100,000 against 1,000 (goal: at
// most 12x and 120x, a pass that is linear in the words).
std::string hi_number_words(std::size_t kind, std::size_t count) {
  // The row number is the kind, and the labels in BM_HiNumberWordsScaling follow the same order,
  // so the two lists must be changed together. The second row has one word, which the modulo below
  // then repeats for the whole text.
  static const std::vector<std::vector<std::string_view>> kinds = {
      {"एक", "दो", "तीन", "चार", "पांच", "छह", "सात", "आठ", "नौ", "शून्य"},
      {"सौ"},
      {"दो", "हज़ार", "पांच", "सौ", "बीस", "लाख", "तीन", "करोड़", "सत्तर", "हज़ार"},
  };
  const auto& words = kinds[kind];
  std::vector<std::string_view> chosen;
  chosen.reserve(count);
  for (std::size_t i = 0; i < count; ++i) chosen.push_back(words[i % words.size()]);
  return textnorm::itn::join_words(chosen, " ");
}

// Takes the shortest of several runs, because interference from the rest of the machine can only
// add time. The clock is a steady one, so a change of system time cannot distort a run. With tries
// at 0 the result would be the largest double, so callers pass at least 1.
double best_seconds(const std::string& text, int tries) {
  double best = std::numeric_limits<double>::max();
  for (int t = 0; t < tries; ++t) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(textnorm::itn_dispatch(text, "hi"));
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Times the three sizes itself and uses the benchmark loop only as a frame. The time the library
// prints for a row is the sum of all 17 calls and says little; the counters carry the result. For
// example, 2 ms for 1,000 words and 22 ms for 10,000 give a ratio of 11, within the goal of 12.
void BM_HiNumberWordsScaling(benchmark::State& state) {
  const auto kind = static_cast<std::size_t>(state.range(0));
  static const char* const labels[] = {"digit words", "sau repeated", "mixed number words"};
  state.SetLabel(labels[kind]);
  const std::string small = hi_number_words(kind, 1000), medium = hi_number_words(kind, 10000),
                    large = hi_number_words(kind, 100000);
  double t1 = 0, t10 = 0, t100 = 0;
  for (auto _ : state) {
    // The small text gets the most tries because its time divides both ratios, and a short
    // measurement is the one a single disturbance shifts furthest.
    t1 = best_seconds(small, 9);
    t10 = best_seconds(medium, 5);
    t100 = best_seconds(large, 3);
  }
  state.counters["ms_1000"] = t1 * 1e3;
  state.counters["ms_10000"] = t10 * 1e3;
  state.counters["ms_100000"] = t100 * 1e3;
  state.counters["ratio_10000"] = t10 / t1;
  state.counters["ratio_100000"] = t100 / t1;
  state.counters["goal_ratio_10000"] = 12;
  state.counters["goal_ratio_100000"] = 120;
}
// One iteration is fixed because the body already repeats its calls. Left to itself, the library
// could run the whole set of three sizes many times over.
BENCHMARK(BM_HiNumberWordsScaling)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace asian_spoken

// German, Spanish and French spoken-to-written: the sentence driver on a
// 60-token spoken sentence per language with 0 and 1,000 custom rules
// (goal <= 10 ms with none on one core, at most 1.5x that with 1,000).
namespace latin_spoken {

// Rows are 0 de, 1 es, 2 fr. The texts may be longer than 60 words, as sixty_words trims them
// before use: the German one is cut after "null drei null eins zwei drei vier", in the middle of
// its telephone number.
const std::vector<std::pair<const char*, const char*>>& sentences() {
  static const std::vector<std::pair<const char*, const char*>> table = {
      {"de",
       "am dritter oktober neunzehnhundertneunzig zahlte doktor müller zwei euro fünfzig für drei viertel "
       "des kaffees um halb acht dann fuhr er fünfzig kilometer pro stunde an einhundertzwanzig häusern vorbei "
       "und schrieb an max at beispiel punkt de zum beispiel zum zweiten mal über zwei komma fünf millionen "
       "euro und minus fünf grad ruf null drei null eins zwei drei vier fünf sechs sieben an bitte sofort"},
      {"es",
       "el cinco de mayo de dos mil veinte el doctor pérez pagó cinco euros con cincuenta por tres cuartos "
       "del café a las siete y media de la tarde luego condujo a sesenta kilómetros por hora junto a ciento "
       "veinte casas y escribió a juan arroba ejemplo punto com por segunda vez sobre dos coma cinco millones "
       "y menos cinco grados llama al cinco cinco cinco uno dos tres cuatro ahora mismo por favor gracias"},
      {"fr",
       "le quatorze juillet mille sept cent quatre-vingt-neuf madame dupont a payé deux euros cinquante pour "
       "trois quarts du café à trois heures et demie du soir puis elle a roulé à cent kilomètres par heure "
       "devant cent vingt maisons et a écrit à contact arobase exemple point fr pour la seconde fois au sujet "
       "de deux virgule cinq millions et moins dix degrés celsius appelez le zéro six douze trente-quatre "
       "cinquante-six soixante-dix-huit"},
  };
  return table;
}

// The first 60 words of a sentence.
std::string sixty_words(std::string_view text) {
  auto words = textnorm::itn::split_white_space(text);
  words.resize(std::min<std::size_t>(words.size(), 60));
  return textnorm::itn::join_words(words, " ");
}

void BM_InverseNormalizeSentence60(benchmark::State& state) {
  const auto& [code, text] = sentences()[static_cast<std::size_t>(state.range(0))];
  with_rules(static_cast<std::size_t>(state.range(1)));
  state.SetLabel(code);
  const std::string input = sixty_words(text);
  for (auto _ : state) benchmark::DoNotOptimize(textnorm::inverse_normalize_sentence(input, code, 16));
  // Counted from the trimmed input and not written as 60, so the report shows the true number if a
  // sentence is ever shorter.
  state.counters["tokens"] = static_cast<double>(textnorm::itn::split_white_space(input).size());
  state.counters["goal_ms"] = 10;
  textnorm::custom_rules::clear_rules();
}
// Six rows, three languages with 0 and with 1,000 rules. The first list is range(0), the language,
// and the second range(1), the number of rules; the 1.5x goal compares the two rows of one
// language.
BENCHMARK(BM_InverseNormalizeSentence60)->ArgsProduct({{0, 1, 2}, {0, 1000}})->Unit(benchmark::kMillisecond);

}  // namespace latin_spoken

}  // namespace

// Expands to main, which parses the benchmark flags and runs what the BENCHMARK lines above
// registered during static initialisation. All of them share one process, so the rule store and
// any loaded grammars carry over from one to the next.
BENCHMARK_MAIN();
