// The boosting session: creation (tokenising, the usable terms, the size
// defaults), the effective thresholds, the detected-term list, and `apply`
// on tone-pack audio, including its failures. The end-to-end suite runs the
// batch recogniser's near-miss pack into the session.
#include <gtest/gtest.h>

#include <algorithm>

#include "Dezerezizi/ASR/ASRResult.h"
#include "Dezerezizi/ASR/AsrManager.h"
#include "Dezerezizi/ASR/AsrModels.h"
#include "Dezerezizi/ASR/TdtDecoderState.h"
#include "Dezerezizi/Vocabulary/VocabularyBoostingSession.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/Vocabulary/RescorerTestSupport.h"
#include "Dezerezizi/tests/Vocabulary/VocabularyTestSupport.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
using Session = VocabularyBoostingSession;
using R = VocabularyRescorer;

namespace {

// Covers the session from creation to result: create settles token ids, configuration and size
// defaults, and apply takes a transcript, its token timings and the audio and returns a result or
// nothing. The models below are loaded once and shared between tests, while each test creates its
// own session. Many checks read the captured log, since tokenising and spotter failures show up
// there. The last tests feed the same audio first to the recogniser and then to the session, so
// the timings and the sound agree.
const CtcModels& toneModels() {
  static const CtcModels models = CtcModels::loadDirect(tonePack("ctc110m"), CtcModelVariant::ctc110m);
  return models;
}

// The flag chooses which way creation goes: terms without ids must be tokenised by the session,
// terms with ids are taken as they are.
CustomVocabularyContext vocabularyOf(const std::vector<std::string>& texts, bool withIds = false) {
  CustomVocabularyContext vocabulary;
  const CtcTokenizer tokenizer = CtcTokenizer::load(tonePack("ctc110m"));
  for (const auto& text : texts) {
    vocabulary.terms.emplace_back(text, 10.0f, std::nullopt, std::nullopt,
                                  withIds ? std::optional(tokenizer.encode(text)) : std::nullopt);
  }
  return vocabulary;
}

// Each term's tone pieces from its frame on, two tone frames a piece.
std::vector<ToneRow> spokenRows(const std::vector<SpokenTerm>& spoken) {
  const CtcTokenizer tokenizer = CtcTokenizer::load(tonePack("ctc110m"));
  std::vector<ToneRow> rows;
  for (const auto& term : spoken) {
    std::int64_t frame = term.frame;
    // A symbol takes two neighbouring frames, so three symbols from frame 5 fill frames 5 to 10.
    // Callers must leave room between terms, because overlapping ones would produce two rows for
    // the same frame.
    for (const int symbol : toneSymbols(tokenizer, term.text)) {
      rows.push_back({frame++, symbol});
      rows.push_back({frame++, symbol});
    }
  }
  return rows;
}

// Shared base of the two log-reading fixtures. Its count compares whole messages, so the expected
// text must be exactly what is logged, numbers included.
class SessionLogs : public LogCapture {
 protected:
  std::size_t count(const std::string& text) const {
    const auto messages = loggedMessages();
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), text));
  }
};

class BoostingSession : public SessionLogs {};

TEST_F(BoostingSession, CreationTokenisesTermsWithoutIds) {
  const auto session = Session::create(vocabularyOf({"Zoviva", "Karelin", "Tumora"}), toneModels(), std::nullopt, {});
  EXPECT_EQ(count("Tokenized 3 vocabulary term(s) with the CTC tokenizer"), 1u);
  ASSERT_EQ(session.vocabulary.terms.size(), 3u);
  for (const auto& term : session.vocabulary.terms) {
    ASSERT_TRUE(term.ctcTokenIds());
    EXPECT_EQ(term.ctcTokenIds()->size(), 3u) << term.text();
    EXPECT_EQ(term.weight(), 10.0f);
  }
  // The blank class sits one past the last vocabulary entry, so its id equals the vocabulary size.
  EXPECT_EQ(session.spotter.blankId, static_cast<std::int64_t>(toneModels().vocabulary.size()));
  // With no configuration passed in, the standard one is used.
  EXPECT_EQ(session.rescorer.config, R::Config::standard());
  EXPECT_TRUE(session.rescorer.ctcTokenizer);
  EXPECT_FALSE(session.rescorer.useBKTree);
  EXPECT_EQ(session.vocabSizeConfig, (ContextBiasingConstants::VocabSizeConfig{0.50f, 4.5f}));
}

TEST_F(BoostingSession, TermsWithIdsAreKeptAndNothingIsTokenised) {
  R::Config config;
  config.spotterRescueEnabled = false;
  const auto vocabulary = vocabularyOf({"Zoviva", "Karelin"}, true);
  const auto session = Session::create(vocabulary, toneModels(), config, {});
  EXPECT_EQ(session.vocabulary, vocabulary);
  EXPECT_EQ(session.rescorer.config, config);
  // Searches for a fragment instead of using count, which would miss a message with a different
  // number of terms.
  for (const auto& message : loggedMessages()) EXPECT_EQ(message.find("Tokenized"), std::string::npos);
}

// A session without terms is valid and stays inert: apply gives no result even though timings and
// audio are both present. The size default is that of the smallest vocabulary class.
TEST_F(BoostingSession, AnEmptyVocabularyIsAllowed) {
  const auto session = Session::create({}, toneModels(), std::nullopt, {});
  EXPECT_EQ(count("Vocabulary boosting configured with no usable terms; rescoring will be a no-op"), 1u);
  EXPECT_FLOAT_EQ(session.vocabSizeConfig.minSimilarity, 0.50f);
  const auto audio = speak(toneTokenizer(), 40, {{"Zoviva", 5}});
  EXPECT_FALSE(session.apply("hello", {{" hello", 100, 0.0, 0.5, 0.9f}}, audio));
}

// The terms carry no ids, so creation needs a tokenizer, which this model folder cannot supply.
// The error reaches the caller instead of producing a session that cannot boost.
TEST_F(BoostingSession, CreationFailsWithoutATokenizer) {
  const CtcModels planted = CtcModels::loadDirect(plantedPair("r2-f32-btv-raw-len"), CtcModelVariant::ctc110m);
  EXPECT_THROW(Session::create(vocabularyOf({"Zoviva"}), planted, std::nullopt, {}), CtcTokenizer::Error);
}

TEST_F(BoostingSession, SizeDefaultsAndEffectiveThresholds) {
  const struct {
    std::size_t terms;
    float minSimilarity;
  } sizes[] = {{10, 0.50f}, {11, 0.55f}, {100, 0.55f}, {101, 0.60f}};
  // The sizes sit on both sides of each step: up to 10 terms the default similarity is 0.50, up to
  // 100 it is 0.55, and beyond that 0.60. The other value, cbw, stays the same throughout.
  for (const auto& c : sizes) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < c.terms; ++i) texts.push_back("Term" + std::to_string(i));
    const auto session = Session::create(vocabularyOf(texts, true), toneModels(), std::nullopt, {});
    EXPECT_FLOAT_EQ(session.vocabSizeConfig.minSimilarity, c.minSimilarity) << c.terms;
    EXPECT_FLOAT_EQ(session.vocabSizeConfig.cbw, 4.5f) << c.terms;
  }
  auto vocabulary = vocabularyOf({"Zoviva"}, true);
  vocabulary.minSimilarity = 0.52f;
  Session::Thresholds low;
  low.minSimilarity = 0.4f;
  // The vocabulary's own 0.52 wins over the caller's lower 0.4.
  EXPECT_FLOAT_EQ(Session::create(vocabulary, toneModels(), std::nullopt, low).effectiveMinSimilarity(), 0.52f);
  vocabulary = vocabularyOf({"Zoviva", "Karelin", "Tumora", "Belxano", "Quipedor"}, true);
  vocabulary.minSimilarity = 0.3f;
  // A vocabulary value of 0.3 cannot pull the threshold below the 0.50 that five terms get by
  // default.
  EXPECT_FLOAT_EQ(Session::create(vocabulary, toneModels(), std::nullopt, {}).effectiveMinSimilarity(), 0.50f);
}

TEST(BoostingThresholds, DefaultsAndEquality) {
  const Session::Thresholds defaults;
  EXPECT_FALSE(defaults.cbw);
  EXPECT_FALSE(defaults.minSimilarity);
  // Exact comparison is fine here, since 0.5 and -6.5 are both represented exactly in binary.
  EXPECT_EQ(defaults.marginSeconds, 0.5);
  EXPECT_EQ(defaults.detectionMinScore, -6.5f);
  Session::Thresholds other = defaults;
  other.cbw = 4.5f;
  // An explicit 4.5 differs from an unset value, even though small vocabularies get the same
  // number by default.
  EXPECT_NE(other, defaults);
  other.cbw.reset();
  EXPECT_EQ(other, defaults);
}

TEST(BoostingDetectedTerms, ByTimeOncePerTermAtTheScoreFloor) {
  const auto detection = [](const char* text, double start, float score) {
    CtcKeywordSpotter::KeywordDetection d{CustomVocabularyTerm(text), score, 100, 0, 0, start, start + 0.5};
    return d;
  };
  // The score floor has to be applied before duplicates are dropped. The earlier detection, at 1.0
  // s, scores -9.0 and falls out; if it had been chosen first as the one to keep, the term would
  // be lost although the detection at 3.0 s passes.
  EXPECT_EQ(Session::detectedTermTexts({detection("Corvino", 3.0, -5.0f), detection("Corvino", 1.0, -9.0f)}, -6.5f),
            (std::vector<std::string>{"Corvino"}));
  // Spellings that differ only in case count as one term, and the earliest detection gives the
  // spelling, so "Zorvex" at 1.0 s beats "ZORVEX" at 2.0 s. A score equal to the floor is kept,
  // while NaN is dropped.
  EXPECT_EQ(Session::detectedTermTexts({detection("ZORVEX", 2.0, -1.0f), detection("Zorvex", 1.0, -2.0f),
                                        detection("Corvino", 1.5, -6.5f), detection("Nan", 0.5, NAN)},
                                       -6.5f),
            (std::vector<std::string>{"Zorvex", "Corvino"}));
  EXPECT_TRUE(Session::detectedTermTexts({}, -6.5f).empty());
}

TEST_F(BoostingSession, ApplyNeedsTimingsAndAudioAndReportsSpotterFailures) {
  auto session = Session::create(vocabularyOf({"Zoviva"}), toneModels(), std::nullopt, {});
  const auto audio = speak(toneTokenizer(), 40, {{"Zoviva", 5}});
  const std::vector<TokenTiming> timings = {{" hello", 100, 0.3, 0.9, 0.9f}};
  // A spotter over models that fail: only a call reaches them.
  session.spotter = CtcKeywordSpotter(CtcModels::loadDirect(brokenCtcPair("no-mel-features"), CtcModelVariant::ctc110m),
                                      session.spotter.blankId);
  // The log length is remembered so that the two early returns can be shown to have left no
  // failure message, which means they never got as far as the broken spotter.
  const auto before = loggedMessages().size();
  EXPECT_FALSE(session.apply("hello", {}, audio));
  EXPECT_FALSE(session.apply("hello", timings, {}));
  EXPECT_EQ(loggedMessages().size(), before);
  // With timings and audio present the spotter runs and fails. The failure ends up in the log and
  // as an empty result, not as an exception, so the caller can go on with its own text.
  EXPECT_FALSE(session.apply("hello", timings, audio));
  const auto messages = loggedMessages();
  ASSERT_FALSE(messages.empty());
  // Only the beginning is compared, because the reason for the failure follows the colon.
  EXPECT_TRUE(messages.back().starts_with("Vocabulary rescoring failed: ")) << messages.back();
}

// --- End to end: the batch recogniser's near-miss pack, then the session ---------

class VocabularyBoosting : public SessionLogs {
 protected:
  // Builds a new manager and decoder state for each call, so nothing decoded in one test carries
  // over into another. The state's size comes from the manager's layer count.
  static ASRResult recognise(const std::vector<float>& audio) {
    AsrManager manager(ASRConfig::defaultConfig(),
                       AsrModels::loadFromFolder(scriptedPack("v3-near-miss"), AsrModelVersion::v3));
    auto state = TdtDecoderState::make(manager.decoderLayerCount());
    return manager.transcribe(audio, state);
  }
};

TEST_F(VocabularyBoosting, NearMissesBecomeTheTermsTheAudioCarries) {
  // Zoviva and Karelin are misheard ("zobiva", "care lin"), Tumora is heard
  // right; Tumori is a vocabulary term near it that was never said.
  const auto audio = toneScript(60, spokenRows({{"Zoviva", 5}, {"Karelin", 20}, {"Tumora", 40}}));
  const ASRResult recognised = recognise(audio);
  // Pins down the misheard input first. If the recogniser gave other text, the replacements
  // expected below would mean nothing.
  ASSERT_EQ(recognised.text, "zobiva care lin tumora");
  ASSERT_TRUE(recognised.tokenTimings);

  const auto session = Session::create(vocabularyOf({"Zoviva", "Karelin", "Tumori"}), toneModels(), std::nullopt, {});
  const auto output = session.apply(recognised.text, *recognised.tokenTimings, audio);
  ASSERT_TRUE(output);
  // "zobiva" is one edit in six from "zoviva", about 0.83, well above the 0.50 default. "tumora"
  // is just as near to "Tumori" but stays as it is, because the audio does not carry that term.
  EXPECT_EQ(output->text, "Zoviva Karelin tumora");
  EXPECT_TRUE(output->wasModified);
  ASSERT_EQ(output->replacements.size(), 2u);
  EXPECT_EQ(output->replacements[0].originalWord, "zobiva");
  EXPECT_EQ(output->replacements[0].replacementWord, "Zoviva");
  // Two recognised words can give way to a single term, and the replacement records them as one
  // phrase.
  EXPECT_EQ(output->replacements[1].originalWord, "care lin");
  EXPECT_EQ(output->replacements[1].replacementWord, "Karelin");
  for (const auto& r : output->replacements) EXPECT_TRUE(r.shouldReplace);
  // Only the terms found in the audio are listed, in order of time, so "Tumori" is missing.
  EXPECT_EQ(output->detectedTerms, (std::vector<std::string>{"Zoviva", "Karelin"}));
  EXPECT_EQ(count("Vocabulary rescoring applied 2 replacement(s)"), 1u);

  // What a recogniser reports.
  std::vector<std::string> applied;
  // The dereference relies on the checks above, which showed that both replacements hold a word.
  for (const auto& r : output->replacements) applied.push_back(*r.replacementWord);
  // Gives back a new result with the boosted text and the applied terms, and leaves the recognised
  // one unchanged.
  const ASRResult boosted =
      recognised.withRescoring(output->text, output->detectedTerms, applied, output->replacements);
  EXPECT_EQ(boosted.text, "Zoviva Karelin tumora");
  EXPECT_EQ(boosted.ctcAppliedTerms, applied);
}

TEST_F(VocabularyBoosting, ATermHeardRightIsOnlyReported) {
  const auto audio = toneScript(30, spokenRows({{"Tumora", 5}}));
  const ASRResult recognised = recognise(audio);
  ASSERT_EQ(recognised.text, "tumora");
  const auto session = Session::create(vocabularyOf({"Tumora"}), toneModels(), std::nullopt, {});
  const auto output = session.apply(recognised.text, *recognised.tokenTimings, audio);
  // A detection alone is enough for a result, even with nothing to replace. Callers must therefore
  // look at wasModified and not take the presence of a result as a change.
  ASSERT_TRUE(output);
  // The text keeps the recogniser's lower case: a word that already matches is not rewritten to
  // the term's spelling.
  EXPECT_EQ(output->text, "tumora");
  EXPECT_FALSE(output->wasModified);
  EXPECT_TRUE(output->replacements.empty());
  EXPECT_EQ(output->detectedTerms, (std::vector<std::string>{"Tumora"}));

  // Nothing detected, nothing replaced: nothing at all.
  const auto other = Session::create(vocabularyOf({"Quipedor"}), toneModels(), std::nullopt, {});
  EXPECT_FALSE(other.apply(recognised.text, *recognised.tokenTimings, audio));
  // The lexical check takes no audio, and it already finds nothing in "tumora" that resembles the
  // term.
  EXPECT_FALSE(other.hasLexicalCandidates(recognised.text, {}));
}

}  // namespace
