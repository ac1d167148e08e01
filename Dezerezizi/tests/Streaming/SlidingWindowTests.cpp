// Tone-script recordings through the sliding-window recogniser on the
// scripted v3 pack, from buffer to transcript, in the default windows and in
// 4 s chunks, fed in buffers of 10 ms to 1 s at 16 kHz and of 100 ms at
// 48 kHz stereo: the final text is the script, word for word the batch
// recogniser's reading of the same audio; the token updates, applied in
// order, give the final tokens without ever changing their stable prefix;
// each word is in the transcript by the window that reaches the right
// context past its end. With a boosting session on the CTC tone pack, the
// near-miss pack's words become exactly the designed terms.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "Dezerezizi/ASR/AsrManager.h"
#include "Dezerezizi/Vocabulary/CtcModels.h"
#include "Dezerezizi/Vocabulary/CtcTokenizer.h"
#include "Dezerezizi/tests/Streaming/SlidingWindowTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/Vocabulary/VocabularyTestSupport.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
using Config = SlidingWindowAsrConfig;

// Named: these helpers share their names with other streaming tests.
namespace slidingwindow {
namespace {

enum class Feed { random16k, stereo48k100ms };

std::string batchText(const std::vector<float>& audio, const std::string& pack = "v3") {
  AsrManager manager(ASRConfig::defaultConfig(), scriptedModels(pack));
  auto state = TdtDecoderState::make(manager.decoderLayerCount());
  return manager.transcribe(audio, state).text;
}

struct StreamRun {
  std::string text;
  std::vector<std::int64_t> tokens;
  std::vector<SlidingWindowTranscriptionUpdate> updates;
  TokenRun tokenRun;
  std::int64_t failedWindows = 0;
};

// Streams 16 kHz audio in random buffers of 10 ms to 1 s, or as 48 kHz
// stereo in 100 ms buffers.
StreamRun stream(SlidingWindowAsrManager& manager, const std::vector<float>& audio16k,
           const std::vector<float>& audio48k, Feed feed, std::uint32_t seed) {
  StreamRun run;
  auto tokens = manager.tokenUpdates();
  auto updates = manager.transcriptionUpdates();
  manager.start(AudioSource::microphone);
  if (feed == Feed::random16k) {
    std::mt19937 random(seed);
    std::size_t at = 0;
    while (at < audio16k.size()) {
      const std::size_t count = std::min<std::size_t>(std::uniform_int_distribution<std::size_t>(160, 16000)(random),
                                                      audio16k.size() - at);
      manager.streamAudio(monoBuffer(std::span<const float>(audio16k.data() + at, count)));
      at += count;
    }
  } else {
    streamSamples(manager, audio48k, 0.1, 48000, true);
  }
  run.text = manager.finish();
  run.tokens = manager.accumulatedTokens();
  run.updates = takeUpdates(updates);
  run.tokenRun = readTokens(tokens);
  run.failedWindows = manager.failedWindowCount();
  return run;
}

std::vector<std::string> transcriptWords(const SlidingWindowTranscriptionUpdate& update) {
  auto words = splitWords(update.confirmedTranscript);
  for (auto& w : splitWords(update.volatileTranscript)) words.push_back(std::move(w));
  return words;
}

struct Case {
  double seconds;
  bool fourSecondChunks;
  Feed feed;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return std::to_string(static_cast<int>(info.param.seconds)) + "s_" +
         (info.param.fourSecondChunks ? "chunk4_" : "default_") +
         (info.param.feed == Feed::random16k ? "16kRandomBuffers" : "48kStereo100ms");
}
void PrintTo(const Case& c, std::ostream* out) { *out << caseName({c, 0}); }

class SlidingWindow : public LogCapture, public ::testing::WithParamInterface<Case> {};

TEST_P(SlidingWindow, ReadsTheScriptLikeTheBatchRecogniser) {
  const Case c = GetParam();
  const auto seed = static_cast<std::uint32_t>(c.seconds * 10 + (c.fourSecondChunks ? 3 : 0) +
                                               (c.feed == Feed::random16k ? 0 : 1));
  const ToneScript script = heldScript(c.seconds, seed);
  const std::vector<float> audio = toneAudio(script, 16000);
  const Config config = c.fourSecondChunks ? Config::make(4, 0.85) : Config::defaultConfig();
  SlidingWindowAsrManager manager(config);
  manager.loadModels(scriptedModels("v3"));
  const StreamRun run = stream(manager, audio, c.feed == Feed::stereo48k100ms ? toneAudio(script, 48000) : std::vector<float>{},
                         c.feed, seed + 7);

  EXPECT_EQ(run.text, script.text());
  EXPECT_EQ(run.text, batchText(audio));
  EXPECT_EQ(run.failedWindows, 0);

  // The token stream: a whole job, its updates applied in order give the
  // final tokens, the stable prefix never changing.
  EXPECT_FALSE(run.tokenRun.error);
  ASSERT_EQ(run.tokenRun.updates.size(), run.updates.size() + 1);
  ASSERT_TRUE(run.tokenRun.updates.back().revision.isTerminal);
  EXPECT_EQ(applyTokenUpdates(run.tokenRun.updates), run.tokens);

  // Each word is in the transcript of the first window whose audio reaches
  // C + R past the word's end (a window's token update names its audio).
  const std::int64_t lag = config.chunkSamples() + config.rightContextSamples();
  std::size_t next = 0;
  for (std::size_t u = 0; u < run.updates.size(); ++u) {
    const std::int64_t windowEnd = run.tokenRun.updates[u].revision.window.upperBound;
    const auto words = transcriptWords(run.updates[u]);
    while (next < script.words.size() && next < words.size() && words[next] == script.words[next]) ++next;
    if (next < script.words.size()) {
      // Later words end later: the first missing one decides.
      const std::int64_t end = (script.wordEndFrames[next] + 1) * 1280;
      EXPECT_LT(windowEnd, end + lag) << "word " << next << " '" << script.words[next] << "' missing after window " << u;
    }
  }
  EXPECT_EQ(next, script.words.size());
}

INSTANTIATE_TEST_SUITE_P(Recordings, SlidingWindow,
                         ::testing::Values(Case{20, false, Feed::random16k}, Case{20, true, Feed::stereo48k100ms},
                                           Case{45, false, Feed::stereo48k100ms}, Case{45, true, Feed::random16k},
                                           Case{90, false, Feed::random16k}, Case{90, true, Feed::stereo48k100ms},
                                           Case{180, false, Feed::stereo48k100ms}, Case{180, true, Feed::random16k}),
                         caseName);

// ---- With vocabulary boosting ----

// The near-miss pack reads the tones the CTC tone pack hears as Zoviva,
// Karelin and Tumora as "zobiva", "care lin" and "tumora"; the filler words
// use symbols no term has. Belxano is a term never said. (A never-said term
// near "tumora", such as Tumori, is no use here: the rescorer takes a word
// pair such as "go! tumora" for it, the tone CTC pack scoring "go!" as
// badly as a term never said.)
const std::vector<std::string> kVocabulary = {"Zoviva", "Karelin", "Belxano"};
const std::map<std::string, std::string> kDesigned = {{"zobiva", "Zoviva"}, {"care lin", "Karelin"}};

const std::vector<ToneWord>& nearMissWords() {
  static const std::vector<ToneWord> words = [] {
    const auto tokenizer = CtcTokenizer::load(tonePack("ctc110m"));
    std::vector<ToneWord> table = {{"zobiva", toneSymbols(tokenizer, "Zoviva")},
                                   {"care lin", toneSymbols(tokenizer, "Karelin")},
                                   {"tumora", toneSymbols(tokenizer, "Tumora")}};
    for (const ToneWord& word : v3ToneWords()) {
      if (std::all_of(word.symbols.begin(), word.symbols.end(), [](int s) { return s >= 14; })) table.push_back(word);
    }
    return table;
  }();
  return words;
}

std::string replaced(std::string text) {
  for (const auto& [heard, term] : kDesigned) {
    for (std::size_t at = 0; (at = text.find(heard, at)) != std::string::npos; at += term.size())
      text.replace(at, heard.size(), term);
  }
  return text;
}

std::size_t wordCount(const std::string& text, const std::string& word) {
  const auto words = splitWords(text);
  return static_cast<std::size_t>(std::count(words.begin(), words.end(), word));
}

class SlidingWindowBoosted : public LogCapture, public ::testing::WithParamInterface<Case> {};

TEST_P(SlidingWindowBoosted, CarriesExactlyTheDesignedReplacementsAndDetectedTerms) {
  const Case c = GetParam();
  const auto seed = static_cast<std::uint32_t>(c.seconds * 10 + 5);
  const ToneScript script = heldScript(c.seconds, seed, nearMissWords());
  const std::vector<float> audio = toneAudio(script, 16000);
  const Config config = c.fourSecondChunks ? Config::make(4, 0.85) : Config::defaultConfig();
  SlidingWindowAsrManager manager(config);
  manager.loadModels(scriptedModels("v3-near-miss"));
  static const CtcModels ctc = CtcModels::loadDirect(tonePack("ctc110m"), CtcModelVariant::ctc110m);
  CustomVocabularyContext vocabulary;
  for (const auto& text : kVocabulary) vocabulary.terms.emplace_back(text, 10.0f, std::nullopt, std::nullopt, std::nullopt);
  manager.configureVocabularyBoosting(vocabulary, ctc, std::nullopt, {});
  const StreamRun run = stream(manager, audio, c.feed == Feed::stereo48k100ms ? toneAudio(script, 48000) : std::vector<float>{},
                               c.feed, seed + 7);

  ASSERT_NE(script.text().find("zobiva"), std::string::npos);
  ASSERT_NE(script.text().find("care lin"), std::string::npos);
  EXPECT_EQ(run.text, replaced(script.text()));
  EXPECT_EQ(run.failedWindows, 0);
  ASSERT_FALSE(run.tokenRun.error);
  ASSERT_EQ(run.tokenRun.updates.size(), run.updates.size() + 1);
  EXPECT_EQ(applyTokenUpdates(run.tokenRun.updates), run.tokens);

  // Where each said term lies, in samples.
  struct Said {
    std::string term;
    std::int64_t from, to;
  };
  std::vector<Said> said;
  for (std::size_t w = 0; w < script.words.size(); ++w) {
    const auto found = kDesigned.find(script.words[w]);
    if (found == kDesigned.end()) continue;
    const auto word = std::find_if(nearMissWords().begin(), nearMissWords().end(),
                                   [&](const ToneWord& t) { return t.text == script.words[w]; });
    const auto frames = 2 * static_cast<std::int64_t>(word->symbols.size());
    said.push_back({found->second, (script.wordEndFrames[w] + 1 - frames) * 1280, (script.wordEndFrames[w] + 1) * 1280});
  }
  const auto holds = [](const std::vector<std::string>& terms, const std::string& term) {
    return std::find(terms.begin(), terms.end(), term) != terms.end();
  };

  for (std::size_t u = 0; u < run.updates.size(); ++u) {
    const auto& update = run.updates[u];
    const auto& window = run.tokenRun.updates[u].revision.window;
    // A near miss is replaced in the window that reads it.
    EXPECT_EQ(wordCount(update.text, "zobiva"), 0u) << "update " << u << ": " << update.text;
    EXPECT_EQ(update.text.find("care lin"), std::string::npos) << "update " << u << ": " << update.text;
    std::vector<std::string> applied;
    for (const auto& r : update.ctcReplacements.value_or(std::vector<VocabularyRescorer::RescoringResult>{})) {
      ASSERT_TRUE(r.replacementWord);
      EXPECT_EQ(kDesigned.at(r.originalWord), *r.replacementWord);
      EXPECT_TRUE(r.shouldReplace);
      applied.push_back(*r.replacementWord);
    }
    EXPECT_EQ(applied.size(), wordCount(update.text, "Zoviva") + wordCount(update.text, "Karelin")) << update.text;
    EXPECT_EQ(update.ctcAppliedTerms.value_or(std::vector<std::string>{}), applied);

    // Detected: every term said wholly inside the window; a term cut by the
    // window's edge may be heard or not; Belxano never. A window that
    // decodes nothing new has no timings to rescore, and detects nothing.
    ASSERT_TRUE(update.ctcDetectedTerms);
    if (update.tokenIds.empty()) {
      EXPECT_TRUE(update.ctcDetectedTerms->empty()) << "update " << u;
      continue;
    }
    std::vector<std::string> inside, cut;
    for (const Said& s : said) {
      if (s.from >= window.lowerBound && s.to <= window.upperBound) {
        if (!holds(inside, s.term)) inside.push_back(s.term);
      } else if (s.to > window.lowerBound && s.from < window.upperBound) {
        cut.push_back(s.term);
      }
    }
    for (const auto& term : inside) EXPECT_TRUE(holds(*update.ctcDetectedTerms, term)) << "update " << u << " " << term;
    for (const auto& term : *update.ctcDetectedTerms)
      EXPECT_TRUE(holds(inside, term) || holds(cut, term)) << "update " << u << " detected " << term;
  }
}

INSTANTIATE_TEST_SUITE_P(Recordings, SlidingWindowBoosted,
                         ::testing::Values(Case{60, false, Feed::random16k}, Case{90, true, Feed::stereo48k100ms}),
                         caseName);

}  // namespace
}  // namespace slidingwindow
