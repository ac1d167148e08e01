#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "TirlowEngine/Analysis/CtcAligner.h"
#include "TirlowEngine/Audio/AudioSource.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace {

namespace fs = std::filesystem;
using tirlow::CTCAligner;
using tirlow::CTCAlignerError;
using tirlow::Word;
using Segment = CTCAligner::Segment;

const fs::path modelsDir = TIRLOW_ALIGNER_MODELS_DIR;

Word word(std::string text, double start, double end) { return Word(std::move(text), start, end, 0.75f, false, 3); }

// Blank 0, delimiter "|" 1, the letters A to Z 2 to 27, "É" 28.
CTCAligner::Contract letterContract() {
  CTCAligner::Contract contract;
  contract.vocabulary = {{"<pad>", 0}, {"|", 1}, {"\u00c9", 28}};
  for (int k = 0; k < 26; ++k) contract.vocabulary[std::string(1, static_cast<char>('A' + k))] = k + 2;
  contract.blank = 0;
  contract.wordDelimiter = 1;
  contract.letterCase = CTCAligner::Contract::LetterCase::upper;
  contract.frameSeconds = 0.02;
  contract.minSamples = 320;
  contract.maxSamples = 480000;
  contract.inputName = "audio";
  contract.outputName = "log_probs";
  return contract;
}

std::int64_t id(char letter) { return letter - 'A' + 2; }

// A model answer of frames n / 320 in which `paint` picks each frame's
// likely class (the blank unless it says otherwise).
CTCAligner::Model paintedModel(std::function<std::int64_t(std::int64_t frame)> paint, std::int64_t classes = 29) {
  return [paint, classes](std::span<const float> samples) {
    CTCAligner::LogProbabilities out;
    out.frames = static_cast<std::int64_t>(samples.size()) / 320;
    out.classes = classes;
    out.values.assign(static_cast<std::size_t>(out.frames * classes), -10.0f);
    for (std::int64_t t = 0; t < out.frames; ++t) out.values[t * classes + paint(t)] = -0.01f;
    return out;
  };
}

TEST(CtcWordAlignment, SegmentsSplitAtGapsLongRunsAndTheWindow) {
  const std::vector<Word> three = {word("a", 0.0, 0.5), word("b", 0.9, 1.2), word("c", 1.8, 2.0)};
  EXPECT_EQ(CTCAligner::segments(three, 10, 30), (std::vector<Segment>{{0, 2, 0.0, 1.6}, {2, 3, 1.4, 2.4}}));
  EXPECT_EQ(CTCAligner::segments(three, 2.1, 30).back().end, 2.1);  // the recording's end
  EXPECT_TRUE(CTCAligner::segments({}, 10, 30).empty());

  std::vector<Word> run;
  for (int i = 0; i < 31; ++i) run.push_back(word("w", i, i + 0.8));
  const auto long25 = CTCAligner::segments(run, 40, 30);
  ASSERT_EQ(long25.size(), 2u);
  EXPECT_EQ(long25[0].endWord, 25u);  // word 25 ends 25.8 s after the run's first start
  EXPECT_DOUBLE_EQ(long25[0].end, 25.0 - 0.2 + 0.4);
  EXPECT_EQ(long25[1].firstWord, 25u);

  // A short window closes a run before a word whose padded end would fall
  // outside it.
  const auto short5 = CTCAligner::segments(run, 40, 5);
  ASSERT_GE(short5.size(), 2u);
  EXPECT_EQ(short5[0].endWord, 4u);
  EXPECT_EQ(short5[1].endWord, 8u);
  for (const Segment& s : short5) {
    EXPECT_LE(run[s.endWord - 1].end + 0.4, s.start + 5 + 1e-9);
  }
}

TEST(CtcWordAlignment, WordsBecomeTokensOneScalarAtATime) {
  const auto contract = letterContract();
  const auto tokensOf = [&](const std::string& text) {
    return CTCAligner::tokens(CTCAligner::normalized(text, contract), contract);
  };
  EXPECT_EQ(tokensOf("Hello,"), (std::vector<std::int64_t>{id('H'), id('E'), id('L'), id('L'), id('O')}));
  EXPECT_TRUE(tokensOf("1984").empty());
  EXPECT_EQ(tokensOf("a|b"), (std::vector<std::int64_t>{id('A'), id('B')}));
  EXPECT_EQ(tokensOf("e\u0301"), (std::vector<std::int64_t>{28}));  // composed first, then upper-cased
  EXPECT_EQ(CTCAligner::normalized("stra\u00dfe", contract), "STRASSE");

  auto lower = contract;
  lower.letterCase = CTCAligner::Contract::LetterCase::lower;
  lower.replacements = {{"\u00e6", "ae"}, {"ss", "s"}};
  EXPECT_EQ(CTCAligner::normalized("M\u00c6SS Istanbul", lower), "maes istanbul");
}

TEST(CtcWordAlignment, JobsPutTheDelimiterOnlyBetweenWordsWithTokens) {
  CTCAligner aligner{letterContract(), {}, 2};
  const std::vector<Word> words = {word("Hi,", 1.0, 1.2), word("42", 1.3, 1.4), word("|", 1.5, 1.6),
                                   word("yo", 1.7, 1.9), word("123", 5.0, 5.5)};
  const auto jobs = aligner.jobs(words, 16000 * 10);
  ASSERT_EQ(jobs.size(), 1u);  // the digits-only run has no tokens
  EXPECT_EQ(jobs[0].tokens, (std::vector<std::int64_t>{id('H'), id('I'), 1, id('Y'), id('O')}));
  EXPECT_EQ(jobs[0].owners, (std::vector<std::int64_t>{0, 0, -1, 3, 3}));
  EXPECT_EQ(jobs[0].sampleBegin, 9600);
  EXPECT_EQ(jobs[0].sampleEnd, 36800);
  EXPECT_DOUBLE_EQ(jobs[0].start, 0.6);

  aligner.contract.wordDelimiter.reset();
  EXPECT_EQ(aligner.jobs(words, 16000 * 10)[0].owners, (std::vector<std::int64_t>{0, 0, 3, 3}));

  // Word times that are not numbers or lie far outside the recording reach
  // no integer conversion; a run without a start makes no job.
  aligner.contract.minSamples = 320;
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(aligner.jobs({word("a", nan, 1.0)}, 16000 * 10).empty());
  for (const auto& job : aligner.jobs({word("a", 1.0, nan)}, 16000 * 10)) {
    EXPECT_GE(job.sampleBegin, 0);
    EXPECT_LE(job.sampleEnd, 16000 * 10);
  }
  EXPECT_TRUE(aligner.jobs({word("a", 1e300, inf)}, 16000 * 10).empty());
  const auto tail = aligner.jobs({word("a", 9.9, 1e300)}, 16000 * 10);
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0].sampleEnd, 16000 * 10);

  // A window shorter than the model takes makes no job.
  aligner.contract.minSamples = 40000;
  EXPECT_TRUE(aligner.jobs(words, 16000 * 10).empty());
}

TEST(CtcWordAlignment, FramesBecomeWholeMillisecondTimes) {
  // The segment starts at 3.2 s; the word sits on frames 12 to 20.
  CTCAligner aligner{letterContract(), paintedModel([](std::int64_t t) { return t >= 12 && t <= 20 ? id('A') : 0; }), 2};
  const std::vector<Word> words = {word("a", 3.6, 3.7), word("777", 3.8, 3.9)};
  const std::vector<float> samples(16000 * 5, 0.0f);
  const auto aligned = aligner.align(words, samples);
  ASSERT_EQ(aligned.size(), 2u);
  EXPECT_EQ(aligned[0], word("a", 3.44, 3.62));
  EXPECT_EQ(aligned[1], words[1]);
  EXPECT_TRUE(aligner.align({}, samples).empty());
}

// A hum the recogniser spelt as a word becomes a filler word where the model
// hears a hum's letter over its frames and a hum spelling is far likelier
// there than the word's own letters; a word its letters fit, a word squeezed
// into quiet (shorter spellings fit that better) and a word closing a
// sentence stay words.
TEST(CtcWordAlignment, AWordHeardAsAHumBecomesAFillerWord) {
  struct Paint {
    char letter;  // 0: the blank
    double from;
    double to;
  };
  struct Case {
    const char* name;
    std::vector<Word> words;
    std::vector<Paint> paint;
    bool listening;
    std::vector<bool> fillers;
  };
  const std::vector<Paint> humming = {{'M', 1.0, 1.4}};
  const std::vector<Paint> spelt = {{'E', 1.0, 1.1}, {'M', 1.1, 1.2}, {0, 1.2, 1.22}, {'M', 1.22, 1.3}, {'A', 1.3, 1.4}};
  const std::vector<Paint> between = {{'S', 1.0, 1.1},    {'O', 1.1, 1.2},    {'M', 1.3, 1.5},  {'T', 1.7, 1.74}, {'H', 1.74, 1.78}, {'E', 1.78, 1.82},
                                      {'R', 1.82, 1.86}, {'E', 1.86, 1.9}};
  const std::vector<Paint> closing = {{'S', 1.0, 1.1}, {'O', 1.1, 1.2}, {'M', 1.4, 1.7}};
  const Case cases[] = {
      {"a hum spelt as a word", {word("emma", 1.0, 1.5)}, humming, true, {true}},
      {"without hum spellings", {word("emma", 1.0, 1.5)}, humming, false, {false}},
      {"the word's own letters", {word("emma", 1.0, 1.5)}, spelt, true, {false}},
      {"a word in quiet", {word("put", 1.0, 1.2)}, {}, true, {false}},
      {"between two words", {word("so", 1.0, 1.2), word("emma,", 1.3, 1.6), word("there", 1.7, 2.0)}, between, true,
       {false, true, false}},
      {"closing a sentence", {word("so", 1.0, 1.2), word("emma.", 1.4, 1.8)}, closing, true, {false, false}},
  };
  const std::vector<float> samples(16000 * 4, 0.0f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every run starts 0.4 s before its first word, at 0.6 s.
    const auto paint = c.paint;
    CTCAligner aligner{letterContract(), paintedModel([paint](std::int64_t t) -> std::int64_t {
                         const double at = 0.6 + 0.02 * static_cast<double>(t) + 0.01;
                         for (const auto& p : paint) {
                           if (p.from <= at && at < p.to) return p.letter ? id(p.letter) : 0;
                         }
                         return 0;
                       }),
                       2};
    if (c.listening) aligner.humSpellings = {"hmm", "hm", "mm", "m"};
    const auto aligned = aligner.align(c.words, samples);
    ASSERT_EQ(aligned.size(), c.words.size());
    for (std::size_t k = 0; k < aligned.size(); ++k) {
      EXPECT_EQ(aligned[k].isFillerWord, c.fillers[k]) << aligned[k].text;
      EXPECT_EQ(aligned[k].text, c.words[k].text);
    }
  }
}

TEST(CtcWordAlignment, WordsThatCannotBeAlignedKeepTheirTimes) {
  const std::vector<float> samples(16000 * 3, 0.0f);
  // Ten frames for eleven tokens.
  CTCAligner tenFrames{letterContract(), [](std::span<const float>) {
                         return CTCAligner::LogProbabilities{10, 29, std::vector<float>(290, -1.0f)};
                       }, 2};
  const std::vector<Word> eleven = {word("abcdefghijk", 1.0, 1.5)};
  EXPECT_EQ(tenFrames.align(eleven, samples), eleven);
  // No path: the letter's class is impossible everywhere.
  CTCAligner impossible{letterContract(), [](std::span<const float> s) {
                          CTCAligner::LogProbabilities out{static_cast<std::int64_t>(s.size()) / 320, 29, {}};
                          out.values.assign(static_cast<std::size_t>(out.frames * 29), -1.0f);
                          for (std::int64_t t = 0; t < out.frames; ++t) {
                            out.values[t * 29 + id('Z')] = -std::numeric_limits<float>::infinity();
                          }
                          return out;
                        }, 2};
  const std::vector<Word> z = {word("z", 1.0, 1.5)};
  EXPECT_EQ(impossible.align(z, samples), z);
}

// A word the vocabulary cannot spell, between two aligned words of one run,
// takes the span between them: its sound lies there, and with the times it
// came with it would overlap them. Two such words share it by their
// recognised lengths, each keeping at least 20 ms.
TEST(CtcWordAlignment, WordsWithoutTokensShareTheSpanBetweenTheirNeighbours) {
  // The run starts at 0.6 s; A on frames 10 to 14 (0.8-0.9 s), the word
  // delimiter on frame 25, B on 40 to 44 (1.4-1.5 s).
  CTCAligner aligner{letterContract(), paintedModel([](std::int64_t t) -> std::int64_t {
                       if (t >= 10 && t <= 14) return id('A');
                       if (t == 25) return 1;
                       return t >= 40 && t <= 44 ? id('B') : 0;
                     }),
                     2};
  const std::vector<float> samples(16000 * 5, 0.0f);
  struct Case {
    const char* what;
    std::vector<Word> words;
    std::vector<Word> aligned;
  };
  const Case cases[] = {
      {"one numeral", {word("a", 1.0, 1.1), word("42", 1.1, 1.3), word("b", 1.3, 1.4)},
       {word("a", 0.8, 0.9), word("42", 0.9, 1.4), word("b", 1.4, 1.5)}},
      {"two numerals, the first recognised three times as long",
       {word("a", 1.0, 1.1), word("1990", 1.1, 1.4), word("42", 1.4, 1.5), word("b", 1.5, 1.6)},
       {word("a", 0.8, 0.9), word("1990", 0.9, 1.265), word("42", 1.265, 1.4), word("b", 1.4, 1.5)}},
      {"a numeral at the end keeps its times", {word("a", 1.0, 1.1), word("42", 1.1, 1.3)},
       {word("a", 0.8, 0.9), word("42", 1.1, 1.3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto aligned = aligner.align(c.words, samples);
    ASSERT_EQ(aligned.size(), c.aligned.size());
    for (std::size_t k = 0; k < aligned.size(); ++k) {
      EXPECT_EQ(aligned[k].text, c.aligned[k].text);
      EXPECT_NEAR(aligned[k].start, c.aligned[k].start, 1e-9) << k;
      EXPECT_NEAR(aligned[k].end, c.aligned[k].end, 1e-9) << k;
    }
  }
}

TEST(CtcWordAlignment, MalformedAnswersEndTheAlignment) {
  const std::vector<float> samples(16000 * 3, 0.0f);
  const std::vector<Word> words = {word("ab", 1.0, 1.5)};
  CTCAligner nan{letterContract(), [](std::span<const float>) {
                   CTCAligner::LogProbabilities out{20, 29, std::vector<float>(580, -1.0f)};
                   out.values[301] = std::numeric_limits<float>::quiet_NaN();
                   return out;
                 }, 2};
  try {
    nan.align(words, samples);
    ADD_FAILURE() << "a NaN answer was accepted";
  } catch (const CTCAlignerError& error) {
    EXPECT_EQ(error, CTCAlignerError::unexpectedModelOutput("the log-probabilities are not numbers (NaN)"));
  }
  CTCAligner narrow{letterContract(), paintedModel([](std::int64_t) { return 0; }, 28), 2};
  try {
    narrow.align(words, samples);
    ADD_FAILURE() << "a narrow answer was accepted";
  } catch (const CTCAlignerError& error) {
    EXPECT_EQ(std::string(error.what()),
              "The word aligner's model gave an unexpected answer: 28 values per frame for a vocabulary of 29.");
  }
  CTCAligner short_{letterContract(), [](std::span<const float>) {
                      return CTCAligner::LogProbabilities{20, 29, std::vector<float>(579, -1.0f)};
                    }, 2};
  EXPECT_THROW(short_.align(words, samples), CTCAlignerError);

  // A pack whose model answers NaN.
  const CTCAligner broken = CTCAligner::load(modelsDir / "broken" / "nan-output");
  try {
    broken.align(words, samples);
    ADD_FAILURE() << "the NaN model's answer was accepted";
  } catch (const CTCAlignerError& error) {
    EXPECT_EQ(error.reason(), "the log-probabilities are not numbers (NaN)");
  }
}

// Three words far apart: three jobs.
std::vector<Word> threeRuns() { return {word("a", 1.0, 1.2), word("b", 3.0, 3.2), word("c", 5.0, 5.2)}; }

TEST(CtcWordAlignment, OneAtATimeReportsEveryJobAlsoAFailingOne) {
  const std::vector<float> samples(16000 * 7, 0.0f);
  int calls = 0;
  const auto painted = paintedModel([](std::int64_t t) { return t == 20 ? id('A') : 0; });
  CTCAligner aligner{letterContract(), [&](std::span<const float> s) {
                       if (++calls == 2) throw std::runtime_error("model failed");
                       return painted(s);
                     }, 1};
  std::vector<double> seen;
  EXPECT_THROW(aligner.align(threeRuns(), samples, [&](double f) { seen.push_back(f); }), std::runtime_error);
  EXPECT_EQ(seen, (std::vector<double>{1.0 / 3, 2.0 / 3}));

  calls = 10;
  seen.clear();
  const auto aligned = aligner.align(threeRuns(), samples, [&](double f) { seen.push_back(f); });
  EXPECT_EQ(seen, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0}));
  EXPECT_DOUBLE_EQ(aligned[0].start, 0.6 + 0.4);  // frame 20 of the window from 0.6 s
  EXPECT_DOUBLE_EQ(aligned[0].end, 1.02);

  // Cancelled before the first job.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(aligner.align(threeRuns(), samples, {}, stop.get_token()), platform::Cancelled);
}

TEST(CtcWordAlignment, TwoAtATimeAndTheFirstFailureAfterTheOthersFinish) {
  const std::vector<float> samples(16000 * 30, 0.0f);
  std::vector<Word> words;
  for (int i = 0; i < 8; ++i) words.push_back(word("a", 1.0 + 3 * i, 1.2 + 3 * i));
  std::atomic<int> inFlight{0}, peak{0};
  const auto painted = paintedModel([](std::int64_t t) { return t == 20 ? id('A') : 0; });
  // The first call holds its worker until a second call runs beside it, so
  // the overlap does not hang on how the threads happen to be scheduled. The
  // bound only keeps an aligner that runs one at a time from hanging the test.
  std::mutex gateLock;
  std::condition_variable gate;
  CTCAligner aligner{letterContract(), [&](std::span<const float> s) {
                       const int now = ++inFlight;
                       int before = peak.load();
                       while (now > before && !peak.compare_exchange_weak(before, now)) {
                       }
                       {
                         std::unique_lock held(gateLock);
                         gate.notify_all();
                         gate.wait_for(held, std::chrono::seconds(20), [&] { return peak.load() >= 2; });
                       }
                       --inFlight;
                       return painted(s);
                     }, 2};
  std::mutex lock;
  std::vector<double> seen;
  const auto aligned = aligner.align(words, samples, [&](double f) {
    std::lock_guard guard(lock);
    seen.push_back(f);
  });
  EXPECT_EQ(peak.load(), 2);
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), 8u);
  // The runs are alike but for a few samples: each an eighth of the audio.
  EXPECT_NEAR(seen.front(), 1.0 / 8, 1e-4);
  EXPECT_DOUBLE_EQ(seen.back(), 1.0);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(aligned[i].start, 1.0 + 3 * i, 1e-9) << i;

  // Two jobs: the error of the first is thrown once the second has ended.
  // The failing job throws only once the slow one has begun, and the slow one
  // ends only after the failure was thrown, so the aligner has to wait for it.
  std::atomic<bool> slowStarted{false}, failed{false}, slowEnded{false};
  CTCAligner failing{letterContract(), [&](std::span<const float> s) {
                       std::unique_lock held(gateLock);
                       if (s.size() < 16000 * 2 - 3200) {
                         gate.wait_for(held, std::chrono::seconds(20), [&] { return slowStarted.load(); });
                         failed = true;
                         gate.notify_all();
                         throw std::runtime_error("model failed");
                       }
                       slowStarted = true;
                       gate.notify_all();
                       gate.wait_for(held, std::chrono::seconds(20), [&] { return failed.load(); });
                       slowEnded = true;
                       return painted(s);
                     }, 2};
  const std::vector<Word> two = {word("a", 1.0, 1.2), word("b", 4.0, 5.0)};
  EXPECT_THROW(failing.align(two, samples), std::runtime_error);
  EXPECT_TRUE(slowEnded.load());
}

TEST(CtcWordAlignment, CancellingStopsNewJobsAndWaitsForRunningOnes) {
  const std::vector<float> samples(16000 * 30, 0.0f);
  std::vector<Word> words;
  for (int i = 0; i < 8; ++i) words.push_back(word("a", 1.0 + 3 * i, 1.2 + 3 * i));
  std::stop_source stop;
  std::atomic<int> started{0}, ended{0};
  const auto painted = paintedModel([](std::int64_t) { return 0; });
  CTCAligner aligner{letterContract(), [&](std::span<const float> s) {
                       ++started;
                       stop.request_stop();
                       std::this_thread::sleep_for(std::chrono::milliseconds(80));
                       ++ended;
                       return painted(s);
                     }, 2};
  EXPECT_THROW(aligner.align(words, samples, {}, stop.get_token()), platform::Cancelled);
  EXPECT_EQ(started.load(), ended.load());
  EXPECT_LT(started.load(), 8);
}

// Tone words as the tone-alphabet pack hears them: each letter a tone of
// its own, quiet between words; "." is a short pause inside a word, and a
// long pause after the third word starts a second run.
struct Piece {
  char letter;  // 0: quiet
  double seconds;
};

struct ToneScript {
  std::vector<Piece> pieces;
  std::vector<Word> truth;
};

ToneScript toneScript() {
  const std::vector<std::pair<std::string, std::vector<double>>> words = {
      {"CAT", {0.09, 0.13, 0.07}}, {"DOG", {0.1, 0.1, 0.11}}, {"HEL.LO", {0.08, 0.09, 0.1, 0.05, 0.1, 0.12}},
      {"WORLD", {0.06, 0.07, 0.08, 0.09, 0.1}}, {"QUIZ", {0.11, 0.05, 0.09, 0.1}},
  };
  ToneScript script;
  double t = 0.37;  // not on a frame edge
  script.pieces.push_back({0, t});
  for (std::size_t w = 0; w < words.size(); ++w) {
    const auto& [letters, lengths] = words[w];
    const double start = t;
    std::string text;
    for (std::size_t i = 0; i < letters.size(); ++i) {
      if (letters[i] != '.') text += letters[i];
      script.pieces.push_back({letters[i] == '.' ? '\0' : letters[i], lengths[i]});
      t += lengths[i];
    }
    script.truth.push_back(word(text, start, t));
    const double pause = w == 2 ? 1.3 : 0.27;
    script.pieces.push_back({0, pause});
    t += pause;
  }
  return script;
}

nlohmann::json tones() {
  std::ifstream in(modelsDir / "scripted" / "tones.json");
  return nlohmann::json::parse(in);
}

std::vector<float> synthesize(const ToneScript& script) {
  const auto table = tones();
  const double amplitude = table.at("amplitude").get<double>();
  std::vector<float> samples;
  for (const Piece& piece : script.pieces) {
    const auto n = static_cast<std::size_t>(std::lround(piece.seconds * 16000));
    const double f = piece.letter ? table.at("frequencies").at(std::string(1, piece.letter)).get<double>() : 0;
    for (std::size_t k = 0; k < n; ++k) {
      samples.push_back(static_cast<float>(amplitude * std::sin(2 * M_PI * f * static_cast<double>(k) / 16000)));
    }
  }
  return samples;
}

// The same recording made by sox, one file per piece, joined, read back.
std::vector<float> synthesizeWithSox(const ToneScript& script) {
  const auto table = tones();
  auto temp = platform::PrivateTempFolder::create("tone-words-");
  std::string join = "sox";
  for (std::size_t i = 0; i < script.pieces.size(); ++i) {
    const Piece& piece = script.pieces[i];
    const std::string file = (temp.path() / ("piece" + std::to_string(i) + ".wav")).string();
    std::string command = "sox -n -r 16000 -c 1 -b 16 '" + file + "' ";
    if (piece.letter) {
      const double f = table.at("frequencies").at(std::string(1, piece.letter)).get<double>();
      command += "synth " + std::to_string(piece.seconds) + " sine " + std::to_string(f) + " vol " +
                 std::to_string(table.at("amplitude").get<double>());
    } else {
      command += "trim 0 " + std::to_string(piece.seconds);
    }
    if (std::system(command.c_str()) != 0) throw std::runtime_error("sox failed: " + command);
    join += " '" + file + "'";
  }
  const fs::path joined = temp.path() / "words.wav";
  join += " '" + joined.string() + "'";
  if (std::system(join.c_str()) != 0) throw std::runtime_error("sox failed: " + join);
  return tirlow::AudioSource::open(joined)->readMono16k();
}

void expectEdgesWithinOneFrame(const ToneScript& script, const std::vector<float>& samples) {
  const CTCAligner aligner = CTCAligner::load(CTCAligner::locatePack("en", modelsDir / "scripted" / "models"));
  // The recogniser's times are off by up to 0.12 s.
  std::vector<Word> heard = script.truth;
  const double offsets[] = {0.12, -0.08, 0.05, -0.11, 0.09};
  for (std::size_t i = 0; i < heard.size(); ++i) {
    heard[i].start += offsets[i];
    heard[i].end -= offsets[i] / 2;
  }
  ASSERT_EQ(aligner.jobs(heard, static_cast<std::int64_t>(samples.size())).size(), 2u);
  const auto aligned = aligner.align(heard, samples);
  ASSERT_EQ(aligned.size(), heard.size());
  for (std::size_t i = 0; i < aligned.size(); ++i) {
    EXPECT_NEAR(aligned[i].start, script.truth[i].start, 0.0205) << aligned[i].text;
    EXPECT_NEAR(aligned[i].end, script.truth[i].end, 0.0205) << aligned[i].text;
    EXPECT_EQ(aligned[i].text, heard[i].text);
    EXPECT_EQ(aligned[i].confidence, heard[i].confidence);
    EXPECT_EQ(aligned[i].speaker, heard[i].speaker);
  }
}

TEST(CtcWordAlignment, TheToneAlphabetPackFindsToneWordEdgesWithinOneFrame) {
  const ToneScript script = toneScript();
  expectEdgesWithinOneFrame(script, synthesize(script));
}

TEST(CtcWordAlignment, TheToneAlphabetPackFindsSoxToneWordEdgesWithinOneFrame) {
  const ToneScript script = toneScript();
  expectEdgesWithinOneFrame(script, synthesizeWithSox(script));
}

}  // namespace

// A long run takes longer than a short one: the fraction done is of the
// audio aligned, not of the runs, so that the time left follows the work.
TEST(CtcWordAlignment, ProgressCountsTheAudioOfEachRun) {
  const std::vector<float> samples(16000 * 40, 0.0f);
  std::vector<Word> words = {word("a", 1.0, 1.2)};
  for (int i = 0; i < 20; ++i) words.push_back(word("b", 5.0 + i, 5.8 + i));  // one run of 20 s
  words.push_back(word("c", 30.0, 30.4));
  const auto segments = CTCAligner::segments(words, 40, 30);
  ASSERT_EQ(segments.size(), 3u);
  std::vector<double> shares;
  double total = 0;
  for (const auto& segment : segments)
    total += shares.emplace_back(std::trunc(segment.end * 16000) - std::trunc(segment.start * 16000));
  const auto painted = paintedModel([](std::int64_t) { return 0; });
  for (const int predictions : {1, 2}) {
    SCOPED_TRACE(predictions);
    CTCAligner aligner{letterContract(), painted, predictions};
    std::mutex lock;
    std::vector<double> seen;
    (void)aligner.align(words, samples, [&](double f) {
      std::lock_guard guard(lock);
      seen.push_back(f);
    });
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
    if (predictions == 1) {
      EXPECT_NEAR(seen[0], shares[0] / total, 1e-12);
      EXPECT_NEAR(seen[1], (shares[0] + shares[1]) / total, 1e-12);
    } else {
      // Whichever ends first, the fraction is that run's share of the audio.
      EXPECT_TRUE(std::abs(seen[0] - shares[0] / total) < 1e-12 || std::abs(seen[0] - shares[2] / total) < 1e-12 ||
                  std::abs(seen[0] - shares[1] / total) < 1e-12)
          << seen[0];
      EXPECT_GT(seen[1] - seen[0], 0);
    }
    // The 20 s run is most of the work, not a third of it.
    EXPECT_GT(shares[1] / total, 0.8);
  }
}
