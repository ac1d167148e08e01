// Both rescoring passes, the rescue and the selection on planted
// log-probabilities: exact texts, results, reasons and evidence.
#include <gtest/gtest.h>

#include <cmath>

#include "Dezerezizi/Foundation/NumberText.h"

#include "Dezerezizi/Vocabulary/BKTree.h"
#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/Vocabulary/RescorerTestSupport.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
using R = VocabularyRescorer;

namespace {

// "we met cor veeno at zorvecks today": the audio says Corvino over "cor
// veeno" and Zorvex over "zorvecks"; "today" is said as itself.
const std::vector<PlantedWord> meeting = {{"we", 0, 9},        {"met", 10, 22},       {"cor", 23, 35},
                                          {"veeno", 35, 47},   {"at", 48, 57},        {"zorvecks,", 58, 73},
                                          {"today.", 74, 89}};

// The numbers are indices into the meeting words. Word 3 gets empty text because the Corvino said
// from word 2 runs on over it. The 95 frames leave a few after the last word, which ends at frame
// 89.
PlantedSpeech meetingSpeech() {
  return speakWords(95, meeting, {{2, "corvino"}, {3, ""}, {5, "zorvex"}, {6, "today"}});
}

// Todai is the planted loser: it is one letter from "today", so the text lets it through to the
// comparison, where the audio decides against it.
std::vector<CustomVocabularyTerm> meetingTerms() {
  return {plantedTerm("Corvino"), plantedTerm("Zorvex"), plantedTerm("Todai")};
}

// One line per piece of evidence, every field that a fault could change.
std::string describe(const R::CandidateEvidence& e) {
  // Ranges are half-open, printed as [lower,upper), and an absent one prints as a dash so that it
  // can't be mistaken for an empty range.
  const auto range = [](const std::optional<R::Range>& r) {
    return r ? "[" + std::to_string(r->lower) + "," + std::to_string(r->upper) + ")" : std::string("-");
  };
  // Two decimals keep the expected lines stable against tiny float differences; a change smaller
  // than that does not show.
  const auto number = [](const std::optional<float>& v) {
    return v ? diarization::fixedText(*v, 2) : std::string("-");
  };
  return std::to_string(e.candidateID) + " " + std::string(R::rawValue(e.origin)) + " '" + e.basePhrase + "'->'" +
         e.canonicalTerm + "' alias=" + e.matchedAlias.value_or("-") + " sim=" + diarization::fixedText(e.similarity, 2) +
         " words=" + range(e.wordRange) + " tokens=" + range(e.tokenRange) + " utf8=" + range(e.baseTextUTF8Range) +
         " time=" + (e.startTime ? diarization::fixedText(*e.startTime, 2) : "-") + "-" +
         (e.endTime ? diarization::fixedText(*e.endTime, 2) : "-") + " vocab=" + number(e.rawVocabularyCTCScore) +
         " orig=" + number(e.rawOriginalCTCScore) + " boost=" + number(e.effectiveBoost) +
         " passed=" + (e.comparisonPassed ? "yes" : "no") + " " + std::string(R::rawValue(e.legacyOutcome)) + " | " +
         e.reason;
}

std::vector<std::string> describe(const std::vector<R::CandidateEvidence>& all) {
  std::vector<std::string> lines;
  for (const auto& e : all) lines.push_back(describe(e));
  return lines;
}

class RescorerPasses : public LogCapture {};

TEST_F(RescorerPasses, TermCentricReplacesWhereTheAudioFavoursTheTerm) {
  R::Config config;
  // The rescue is off so that the replacements can come from the term-centric pass alone.
  config.spotterRescueEnabled = false;
  const R rescorer = plantedRescorer(meetingTerms(), config);
  const auto output = rescorer.rescore(plantedText(meeting), plantedTokens(meeting), meetingSpeech().rows,
                                       plantedFrameDuration, 4.5f, 0.5, 0.5f);
  // The comma after "zorvecks" survives although the replacement word is the bare term. Todai was
  // compared and lost, so it appears neither in the text nor among the replacements.
  EXPECT_EQ(output.text, "we met Corvino at Zorvex, today.");
  EXPECT_TRUE(output.wasModified);
  EXPECT_TRUE(output.detectedTerms.empty());
  ASSERT_EQ(output.replacements.size(), 2u);
  EXPECT_EQ(output.replacements[0].originalWord, "cor veeno");
  EXPECT_EQ(output.replacements[0].replacementWord, "Corvino");
  EXPECT_TRUE(output.replacements[0].shouldReplace);
  // The left side is the term's raw score plus its boost: 0.00 + 5.85. That boost is 4.5 * 1.3,
  // the factor the adaptive formula gives for 6 tokens; the 5.49 of Zorvex fits 5 tokens, 4.5 *
  // 1.221.
  EXPECT_EQ(output.replacements[0].reason, "CTC-vs-CTC (multi-word): 'Corvino'=5.85 > 'cor veeno'=-22.22");
  EXPECT_FLOAT_EQ(*output.replacements[0].replacementScore, 5.85f);
  EXPECT_EQ(output.replacements[1].originalWord, "zorvecks,");
  EXPECT_EQ(output.replacements[1].replacementWord, "Zorvex");
  EXPECT_EQ(output.replacements[1].reason, "CTC-vs-CTC: 'Zorvex'=5.49 > 'zorvecks,'=-21.43");
}

TEST_F(RescorerPasses, EvidenceOfEveryComparedCandidate) {
  R::Config config;
  config.spotterRescueEnabled = false;
  const R rescorer = plantedRescorer(meetingTerms(), config);
  // The double space and the two-byte quotation marks make byte offsets differ from character and
  // word counts. "cor" starts at byte 8, not 7, and "zorvecks" at 23, after a mark that fills
  // bytes 21 and 22.
  const std::string text = "We met  cor veeno at \u00ABzorvecks,\u00BB today.";
  auto words = meeting;
  words[0].text = "We";
  words[5].text = "\u00ABzorvecks,\u00BB";
  const auto evidence = rescorer.collectCandidateEvidence(text, plantedTokens(words), meetingSpeech().rows,
                                                          plantedFrameDuration, 4.5f, 0.5, 0.5f);
  EXPECT_EQ(evidence.baseText, text);
  EXPECT_EQ(evidence.baseWords, (std::vector<std::string>{"We", "met", "cor", "veeno", "at", "\u00ABzorvecks,\u00BB",
                                                          "today."}));
  // The UTF-8 ranges leave out surrounding punctuation, so [23,31) covers just the eight letters
  // of "zorvecks", while the base phrase keeps its marks. The origin follows the term and not the
  // span: two words replaced by Corvino still count as single-word. Todai shows a lost comparison,
  // -10.00 + 5.49 = -4.51 against 0.00, and it stays in the evidence as rejected.
  EXPECT_EQ(describe(evidence.candidates),
            (std::vector<std::string>{
                "0 termCentricSingleWord 'cor veeno'->'Corvino' alias=- sim=0.75 words=[2,4) tokens=[2,4) utf8=[8,17) "
                "time=1.84-3.76 vocab=0.00 orig=-22.22 boost=5.85 passed=yes applied | "
                "CTC-vs-CTC (multi-word): 'Corvino'=5.85 > 'cor veeno'=-22.22",
                "1 termCentricSingleWord '\u00ABzorvecks,\u00BB'->'Zorvex' alias=- sim=0.62 words=[5,6) tokens=[5,6) "
                "utf8=[23,31) time=4.64-5.84 vocab=0.00 orig=-21.43 boost=5.49 passed=yes applied | "
                "CTC-vs-CTC: 'Zorvex'=5.49 > '\u00ABzorvecks,\u00BB'=-21.43",
                "2 termCentricSingleWord 'today.'->'Todai' alias=- sim=0.80 words=[6,7) tokens=[6,7) utf8=[35,40) "
                "time=5.92-7.12 vocab=-10.00 orig=0.00 boost=5.49 passed=no rejectedByComparison | "
                "CTC-vs-CTC: 'Todai'=-4.51 <= 'today.'=0.00",
            }));
}

TEST_F(RescorerPasses, WordCentricOverTheTreeAndTheLinearScan) {
  for (const bool tree : {true, false}) {
    R::Config config;
    config.spotterRescueEnabled = false;
    R rescorer = plantedRescorer(meetingTerms(), config);
    // This flag selects the word-centric pass. Whether a tree is present then decides how near
    // terms are looked up, so leaving bkTree empty gives the linear scan.
    rescorer.useBKTree = true;
    if (tree) rescorer.bkTree = BKTree(rescorer.vocabulary.terms);
    const auto output = rescorer.rescore(plantedText(meeting), plantedTokens(meeting), meetingSpeech().rows,
                                         plantedFrameDuration, 4.5f, 0.5, 0.5f);
    // Both lookups must lead to the same text, even though the evidence below differs by one
    // candidate.
    EXPECT_EQ(output.text, "we met Corvino at Zorvex, today.") << tree;
    const auto evidence = rescorer.collectCandidateEvidence(plantedText(meeting), plantedTokens(meeting),
                                                            meetingSpeech().rows, plantedFrameDuration, 4.5f, 0.5, 0.5f);
    // The spans, scores and outcomes equal those of the term-centric pass; the origin differs, and
    // the similarity of "cor veeno" is 0.70 here against 0.75 there.
    std::vector<std::string> expected = {
        "0 wordCentric 'cor veeno'->'Corvino' alias=- sim=0.70 words=[2,4) tokens=[2,4) utf8=[7,16) "
        "time=1.84-3.76 vocab=0.00 orig=-22.22 boost=5.85 passed=yes applied | "
        "CTC-vs-CTC (multi-word): 'Corvino'=5.85 > 'cor veeno'=-22.22",
        "1 wordCentric 'zorvecks,'->'Zorvex' alias=- sim=0.62 words=[5,6) tokens=[5,6) utf8=[20,28) "
        "time=4.64-5.84 vocab=0.00 orig=-21.43 boost=5.49 passed=yes applied | "
        "CTC-vs-CTC: 'Zorvex'=5.49 > 'zorvecks,'=-21.43",
        "2 wordCentric 'today.'->'Todai' alias=- sim=0.80 words=[6,7) tokens=[6,7) utf8=[30,35) "
        "time=5.92-7.12 vocab=-10.00 orig=0.00 boost=5.49 passed=no rejectedByComparison | "
        "CTC-vs-CTC: 'Todai'=-4.51 <= 'today.'=0.00"};
    if (tree) {
      // The tree also tries the phrase "cor veeno" (0.67): it passes, and
      // loses to the concatenation over the same words.
      expected.insert(expected.begin() + 1,
                      "1 wordCentric 'cor veeno'->'Corvino' alias=- sim=0.67 words=[2,4) tokens=[2,4) utf8=[7,16) "
                      "time=1.84-3.76 vocab=0.00 orig=-22.22 boost=5.85 passed=yes supersededByOverlap | "
                      "CTC-vs-CTC (multi-word): 'Corvino'=5.85 > 'cor veeno'=-22.22");
      // Ids number the candidates in the order they are recorded, so the inserted line pushes the
      // two after it up by one. Replacing one character works because the ids have a single digit.
      expected[2].replace(0, 1, "2");
      expected[3].replace(0, 1, "3");
    }
    EXPECT_EQ(describe(evidence.candidates), expected) << tree;
  }
}

// Each case runs the word-centric pass over audio in which nothing is said, and reads from the
// evidence which pairs of phrase and term got as far as a comparison. The lambda gives word i the
// frames from 10i to 10i + 9.
TEST(RescorerWordCentric, LexicalGates) {
  const auto candidates = [](const std::vector<std::string>& texts, std::vector<CustomVocabularyTerm> terms) {
    std::vector<PlantedWord> words;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      words.push_back({texts[i], static_cast<std::int64_t>(i) * 10, static_cast<std::int64_t>(i) * 10 + 9});
    }
    R rescorer = plantedRescorer(std::move(terms));
    rescorer.useBKTree = true;
    const PlantedSpeech silence(static_cast<std::int64_t>(texts.size()) * 10 + 5);
    std::vector<std::string> found;
    for (const auto& e : rescorer
                             .collectCandidateEvidence(plantedText(words), plantedTokens(words), silence.rows,
                                                       plantedFrameDuration, 4.5f, 0.5, 0.5f)
                             .candidates) {
      found.push_back(e.basePhrase + "->" + e.canonicalTerm);
    }
    return found;
  };
  using Lines = std::vector<std::string>;
  // The last argument is the term's own floor. "note" and "book" each share four of eight letters
  // with the term, about 0.5, which would meet the floor of the pass but not 0.8. Joined they
  // spell the term.
  const CustomVocabularyTerm notebook("Notebook", 10.0f, std::nullopt, std::nullopt, toneTokenizer().encode("Notebook"),
                                      0.8f);
  EXPECT_EQ(candidates({"note", "book"}, {notebook}), (Lines{"note book->Notebook"}));
  // Both words are one letter from the term and so equally similar, about 0.67; being a stopword
  // is what keeps "new" out.
  EXPECT_EQ(candidates({"new", "neu"}, {plantedTerm("Nea")}), (Lines{"neu->Nea"})) << "new is a stopword";
  EXPECT_EQ(candidates({"zv", "zorvexa"}, {plantedTerm("Zorvex")}), (Lines{"zorvexa->Zorvex"})) << "zv needs 0.8";
  // Three edits over twelve characters make about 0.75, well above the floor of 0.5, and still the
  // span is dropped.
  EXPECT_EQ(candidates({"the", "zorvecks"}, {plantedTerm("The Zorvex")}), (Lines{})) << "a span with a stopword";
  // A word of punctuation alone gives no candidate and does not become part of its neighbour's
  // phrase.
  EXPECT_EQ(candidates({"...", "zorvecks"}, {plantedTerm("Zorvex")}), (Lines{"zorvecks->Zorvex"}));
}

// Words of ten frames each over silent audio: every comparison fails, so
// the evidence lists exactly the candidates the lexical tests let through.
std::vector<std::string> termCentricCandidates(const std::vector<std::string>& texts,
                                               std::vector<CustomVocabularyTerm> terms, float minSimilarity = 0.5f) {
  std::vector<PlantedWord> words;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    words.push_back({texts[i], static_cast<std::int64_t>(i) * 10, static_cast<std::int64_t>(i) * 10 + 9});
  }
  R::Config config;
  // With the rescue on, a candidate could come from the audio instead of the lexical tests.
  config.spotterRescueEnabled = false;
  const R rescorer = plantedRescorer(std::move(terms), config);
  const PlantedSpeech silence(static_cast<std::int64_t>(texts.size()) * 10 + 5);
  const auto evidence = rescorer.collectCandidateEvidence(plantedText(words), plantedTokens(words), silence.rows,
                                                          plantedFrameDuration, 4.5f, 0.5, minSimilarity);
  std::vector<std::string> found;
  for (const auto& e : evidence.candidates) {
    found.push_back(std::string(R::rawValue(e.origin)) + " '" + e.basePhrase + "'->" + e.canonicalTerm);
  }
  return found;
}

// Each case is a transcript, a vocabulary and the exact list of candidates in order. Windows go by
// size first and start second, so "nu yorkk citi" and "yorkk citi hal" come before the four-word
// window. The origin tells whether a multi-word form or a single-word term matched, so "new-york"
// is multi-word though it is one word, and "zor vex ia" is single-word though it is three.
TEST(RescorerTermCentric, CandidatesTheLexicalTestsLetThrough) {
  using Lines = std::vector<std::string>;
  // Some numbers behind the cases, as edits over the longer length. "vexi" against Zorvexi is
  // 0.57, above the general 0.5 but short of the 0.85 that its stopword demands. "zorv" against
  // Zorvex is 0.67, short of 0.8. "thezorvecks" against Thezorvex is 0.73 and fails for its
  // stopword, while "thazorvecks" is only 0.64 and passes, because no stopword raises its floor.
  // "corvo" against Corvino is 0.71, yet it is left alone because it is itself a term.
  const struct {
    const char* name;
    std::vector<std::string> words;
    std::vector<CustomVocabularyTerm> terms;
    Lines candidates;
  } cases[] = {
      {"multi-word forms all longer than four words skip the term",
       {"bigzor", "here"},
       {plantedTerm("The Big Long Zorvex Name", std::vector<std::string>{"Bigzorr"})},
       {}},
      {"forms of two and four words: windows of two to four",
       {"nu", "yorkk", "citi", "hal"},
       {plantedTerm("Nu York", std::vector<std::string>{"Nu York City Hall"})},
       {"termCentricMultiWord 'nu yorkk'->Nu York", "termCentricMultiWord 'nu yorkk citi'->Nu York",
        "termCentricMultiWord 'yorkk citi hal'->Nu York", "termCentricMultiWord 'nu yorkk citi hal'->Nu York"}},
      {"a hyphenated word against a two-word form",
       {"new-york", "now"},
       {plantedTerm("Nu York")},
       {"termCentricMultiWord 'new-york'->Nu York"}},
      {"a two-word form tries three-word windows",
       {"nu", "yorkers", "club"},
       {plantedTerm("Nu Yorker")},
       {"termCentricMultiWord 'nu yorkers'->Nu Yorker", "termCentricMultiWord 'nu yorkers club'->Nu Yorker"}},
      {"three-word compound of an eight-character term",
       {"zor", "vex", "ia"},
       {plantedTerm("Zorvexia")},
       {"termCentricSingleWord 'zor vex ia'->Zorvexia", "termCentricSingleWord 'vex ia'->Zorvexia"}},
      {"no three-word compound under eight characters",
       {"zor", "vex", "i"},
       {plantedTerm("Zorvexi")},
       // "vex i" holds the stopword i and needs 0.85.
       {"termCentricSingleWord 'zor vex'->Zorvexi"}},
      {"a next word that is nearly the term is not merged",
       {"ka", "zorvexiane"},
       {plantedTerm("Zorvexiana")},
       {"termCentricSingleWord 'zorvexiane'->Zorvexiana"}},
      {"the term itself and its possessive are never candidates",
       {"zorvex", "zorvex's", "zorvexs"},
       {plantedTerm("Zorvex")},
       {"termCentricSingleWord 'zorvexs'->Zorvex"}},
      {"a word that reads as another term",
       {"corvo", "corvino"},
       {plantedTerm("Corvino"), plantedTerm("Corvo")},
       {}},
      {"a stopword is not replaced",
       {"new", "neu"},
       {plantedTerm("Nea")},
       {"termCentricSingleWord 'neu'->Nea"}},
      {"a stopword that is a form of the term",
       {"new", "neu"},
       {plantedTerm("Newt", std::vector<std::string>{"New"})},
       {"termCentricSingleWord 'new'->Newt", "termCentricSingleWord 'neu'->Newt"}},
      {"a short word needs 0.8",
       {"zv", "zorv"},
       {plantedTerm("Zorvex")},
       {}},
      {"a span with a stopword needs 0.85", {"the", "zorvecks"}, {plantedTerm("Thezorvex")}, {}},
      {"the same span without the stopword",
       {"tha", "zorvecks"},
       {plantedTerm("Thezorvex")},
       {"termCentricSingleWord 'tha zorvecks'->Thezorvex"}},
  };
  for (const auto& c : cases) EXPECT_EQ(termCentricCandidates(c.words, c.terms), c.candidates) << c.name;
}

TEST(RescorerTermCentric, NothingToDoLeavesTheTextAsItWas) {
  const R rescorer = plantedRescorer(meetingTerms());
  // The outer spaces and the missing space in "met,cor" differ from the words in the tokens, so a
  // text handed back untouched can be told from one rebuilt out of the tokens.
  const std::string text = "  we met,cor veeno ";
  const auto speech = meetingSpeech();
  const auto tokens = plantedTokens(meeting);
  const R::RescoreOutput unchanged{text, {}, false, {}};
  // Missing tokens, missing log-probabilities and an unusable frame duration each end the call
  // early with the input text, byte for byte, and the modified flag unset.
  EXPECT_EQ(rescorer.rescore(text, {}, speech.rows, plantedFrameDuration, 4.5f, 0.5, 0.5f), unchanged);
  EXPECT_EQ(rescorer.rescore(text, tokens, {}, plantedFrameDuration, 4.5f, 0.5, 0.5f), unchanged);
  // NaN needs a check of its own: every ordered comparison with it is false, so a test for "zero
  // or less" would let it pass.
  for (const double duration : std::vector<double>{0.0, -0.08, NAN, INFINITY}) {
    EXPECT_EQ(rescorer.rescore(text, tokens, speech.rows, duration, 4.5f, 0.5, 0.5f), unchanged) << duration;
  }
  // With no candidate the words come back joined by single spaces.
  const R empty = plantedRescorer({});
  // This vocabulary is empty but the input is usable, so the pass runs and rebuilds the text. The
  // result has "at zorvecks, today.", which stands in the tokens and not in the text passed in.
  EXPECT_EQ(empty.rescore(text, tokens, speech.rows, plantedFrameDuration, 4.5f, 0.5, 0.5f).text,
            "we met cor veeno at zorvecks, today.");
}

TEST(RescorerTermCentric, SpotterRescueFindsATermTheTranscriptMissed) {
  // "carbon" is four edits from Corvino over seven letters, about 0.43. That is under the lexical
  // floor of 0.5 and over the rescue's floor of 0.3, so just the rescue can propose it.
  const std::vector<PlantedWord> words = {{"we", 0, 9}, {"met", 10, 22}, {"carbon", 23, 41}, {"at", 42, 51},
                                          {"noon", 52, 64}};
  const auto speech = speakWords(70, words, {{2, "corvino"}});
  const auto run = [&](bool rescue, int extraTerms) {
    R::Config config;
    config.spotterRescueEnabled = rescue;
    std::vector<CustomVocabularyTerm> terms = {plantedTerm("Corvino")};
    // The fillers are distinct terms unlike any word here; they serve to bring the vocabulary to a
    // wanted size. The letters hold out for up to 26 of them.
    for (int i = 0; i < extraTerms; ++i) terms.push_back(plantedTerm("Qqq" + std::string(1, static_cast<char>('a' + i))));
    return plantedRescorer(terms, config)
        .collectCandidateEvidence(plantedText(words), plantedTokens(words), speech.rows, plantedFrameDuration, 4.5f,
                                  0.5, 0.5f);
  };
  // Nine fillers and Corvino make ten terms, the largest vocabulary for which the rescue runs; one
  // more, below, turns it off.
  const auto rescued = run(true, 9);
  EXPECT_EQ(describe(rescued.candidates),
            (std::vector<std::string>{
                "0 spotterRescue 'carbon'->'Corvino' alias=- sim=0.43 words=[2,3) tokens=[2,3) utf8=[7,13) "
                "time=1.84-3.28 vocab=0.00 orig=-28.57 boost=5.85 passed=yes applied | "
                "CTC-vs-CTC: 'Corvino'=5.85 > 'carbon'=-28.57"}));
  EXPECT_TRUE(run(false, 0).candidates.empty());
  EXPECT_TRUE(run(true, 10).candidates.empty());  // 11 terms

  // The same rescue through rescore, with a config left at its defaults, reaches the text and not
  // just the evidence.
  R::Config config;
  const auto output = plantedRescorer({plantedTerm("Corvino")}, config)
                          .rescore(plantedText(words), plantedTokens(words), speech.rows, plantedFrameDuration, 4.5f,
                                   0.5, 0.5f);
  EXPECT_EQ(output.text, "we met Corvino at noon");
}

TEST(RescorerTermCentric, SpotterRescueSpansAtMostFourWords) {
  // Five short words under one spoken term; the first four hold it in the
  // second recording.
  const auto run = [](std::int64_t wordFrames) {
    std::vector<PlantedWord> words;
    const char* texts[] = {"ka", "ri", "mo", "sa", "tu", "bel"};
    // Each word ends one frame before the next begins, so the width of a word decides how many of
    // them the spoken term covers.
    for (int i = 0; i < 6; ++i) words.push_back({texts[i], i * wordFrames, (i + 1) * wordFrames - 1});
    PlantedSpeech speech(6 * wordFrames + 10);
    speech.say(0, "corvino");
    R::Config config;
    // With the floor at zero a low similarity can't reject the span, which leaves the number of
    // words as the deciding limit.
    config.spotterRescueMultiWordMinSimilarity = 0.0f;
    return plantedRescorer({plantedTerm("Corvino")}, config)
        .rescore(plantedText(words), plantedTokens(words), speech.rows, plantedFrameDuration, 4.5f, 0.5, 0.5f)
        .text;
  };
  // At 4 frames a word the term's frames 0 to 17 reach into the fifth word, which starts at 16,
  // and the text stays as it was. At 5 frames the fourth word runs from 15 to 19 and holds the end
  // of the term.
  EXPECT_EQ(run(4), "ka ri mo sa tu bel");  // 18 frames over five words
  EXPECT_EQ(run(5), "Corvino tu bel");       // over four
}

// The rescue alone: Corvino is said over the words from `first` to `last`;
// the texts of the evidence it records come back.
std::vector<std::string> rescued(const std::vector<std::string>& texts, int first, int last,
                                 std::vector<CustomVocabularyTerm> terms) {
  std::vector<PlantedWord> words;
  // The spoken term takes 18 frames and has to fit inside the chosen words: one word gets 21
  // frames, two get 11 each. Other words get 10.
  const std::int64_t width = 20 / (last - first + 1) + 1;
  std::int64_t frame = 0;
  for (int i = 0; i < static_cast<int>(texts.size()); ++i) {
    const std::int64_t length = i >= first && i <= last ? width : 10;
    words.push_back({texts[static_cast<std::size_t>(i)], frame, frame + length - 1});
    frame += length;
  }
  PlantedSpeech speech(frame + 10);
  speech.say(words[static_cast<std::size_t>(first)].startFrame, "corvino");
  const R rescorer = plantedRescorer(std::move(terms));
  std::vector<R::WordTiming> timings;
  for (const auto& w : words) {
    timings.push_back({w.text, static_cast<double>(w.startFrame) * plantedFrameDuration,
                       static_cast<double>(w.endFrame) * plantedFrameDuration, std::nullopt, std::nullopt});
  }
  // Places where a term already stands in the transcript are collected first and handed to the
  // rescue, which must leave them alone.
  const auto occurrences = R::findExactTermOccurrences(timings, rescorer.vocabulary.terms);
  std::vector<R::PendingReplacement> pending;
  R::EvidenceCollector collector;
  collector.baseText = plantedText(words);
  // Calling the rescue directly keeps the other passes out, so what the collector holds afterwards
  // is the rescue's own.
  rescorer.rescueSpotterDetections(timings, speech.rows, occurrences, pending, &collector, plantedFrameDuration, 4.5f,
                                   0.5);
  std::vector<std::string> out;
  // The sign tells whether the comparison was won. A span dropped by an earlier gate leaves no
  // line at all, so an empty list means it was never compared.
  for (const auto& e : collector.candidates) out.push_back(e.basePhrase + (e.comparisonPassed ? " +" : " -"));
  return out;
}

// The audio says Corvino in each case, so the outcome depends on the words lying under it and on
// the vocabulary. The cases go through the gates that stand before the comparison: stopwords, the
// term's own forms, other terms and the similarity floors.
TEST(RescorerRescue, WhatTheRescueExamines) {
  using Lines = std::vector<std::string>;
  const auto corvino = [] { return std::vector<CustomVocabularyTerm>{plantedTerm("Corvino")}; };
  EXPECT_EQ(rescued({"we", "met", "corbin", "now"}, 2, 2, corvino()), (Lines{"corbin +"}));
  EXPECT_EQ(rescued({"we", "met", "the", "now"}, 2, 2, corvino()), (Lines{})) << "a single stopword";
  EXPECT_EQ(rescued({"we", "met", "of", "the", "now"}, 2, 3, corvino()), (Lines{})) << "only stopwords";
  // One stopword does not rule out a span as long as another word in it is none; compare "of the"
  // just above.
  EXPECT_EQ(rescued({"we", "met", "of", "corvina", "now"}, 2, 3, corvino()), (Lines{"of corvina +"}));
  EXPECT_EQ(rescued({"we", "met", "Corvino's", "now"}, 2, 2, corvino()), (Lines{})) << "the term's possessive";
  // The same words passed with the general floor. Even without the space, "ofcorvina" is three
  // edits from the term over nine letters, about 0.67, which misses this term's 0.7.
  EXPECT_EQ(rescued({"we", "met", "of", "corvina", "now"}, 2, 3,
                    {plantedTerm("Corvino", std::nullopt, 0.7f)}),
            (Lines{}))
      << "the term's own floor";
  EXPECT_EQ(rescued({"we", "met", "zorvex", "now"}, 2, 2, {plantedTerm("Corvino"), plantedTerm("Zorvex")}), (Lines{}))
      << "another term";
  EXPECT_EQ(rescued({"we", "met", "xy", "now"}, 2, 2, corvino()), (Lines{})) << "below the floor of 0.3";
  // Protected: "corvino" already stands there, so the gate drops the span
  // after the stopword test let it through.
  EXPECT_EQ(rescued({"we", "met", "of", "corvino", "now"}, 2, 3, corvino()), (Lines{}));
}

TEST(RescorerRescue, TheSameTermOverTheSameWordsIsTriedOnce) {
  // Corvino said twice within one long word: two detections, one key.
  const std::vector<PlantedWord> words = {{"we", 0, 9}, {"corbinocorbino", 10, 59}, {"now", 60, 69}};
  // The two utterances take 18 frames each, from 11 and from 35, so both end before the long word
  // does at frame 59.
  PlantedSpeech speech(80);
  speech.say(11, "corvino");
  speech.say(35, "corvino");
  const R rescorer = plantedRescorer({plantedTerm("Corvino")});
  const auto detections = rescorer.spotter.spotKeywords(speech.rows, plantedFrameDuration, rescorer.vocabulary, -10.0f);
  // This precondition matters: with a single detection the final count of one would say nothing
  // about duplicates.
  ASSERT_EQ(detections.detections.size(), 2u);
  std::vector<R::WordTiming> timings;
  for (const auto& w : words) {
    timings.push_back({w.text, static_cast<double>(w.startFrame) * plantedFrameDuration,
                       static_cast<double>(w.endFrame) * plantedFrameDuration, std::nullopt, std::nullopt});
  }
  std::vector<R::PendingReplacement> pending;
  R::EvidenceCollector collector;
  collector.baseText = plantedText(words);
  rescorer.rescueSpotterDetections(timings, speech.rows, {}, pending, &collector, plantedFrameDuration, 4.5f, 0.5);
  EXPECT_EQ(collector.candidates.size(), 1u);
}

TEST(RescorerRescue, WordsOfADetection) {
  const R rescorer = plantedRescorer({});
  const std::vector<R::WordTiming> words = {
      {"a", 0.0, 0.5, {}, {}}, {"b", 2.0, 2.5, {}, {}}, {"c", 2.5, 3.0, {}, {}}, {"d", 4.0, 4.5, {}, {}}};
  const struct {
    double start;
    double end;
    std::vector<int> indices;
  } cases[] = {
      {0.625, 0.875, {0}},     // in a pause: the nearest midpoint, 0.5 s away
      {0.635, 0.885, {}},      // 0.51 s away
      {0.5, 1.0, {0}},         // touching counts
      {0.5, 2.0, {0, 1}},
      {2.2, 4.2, {1, 2, 3}},
      {1.0, 1.0, {}},          // not start < end
      {2.5, 1.0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rescorer.wordIndicesForDetection(words, c.start, c.end, 0.5), c.indices) << c.start << "-" << c.end;
  }
  EXPECT_TRUE(rescorer.wordIndicesForDetection({}, 0, 1, 0.5).empty());
  // 2.5 lies 0.25 from the midpoints of both "b" and "c"; on a tie the earlier word wins.
  EXPECT_EQ(R::nearestWordByMidpoint(words, 2.5), (std::optional<std::pair<int, double>>{{1, 0.25}}));
  EXPECT_FALSE(R::nearestWordByMidpoint({}, 1.0));
}

TEST(RescorerRescue, TokenRangeOfASpan) {
  const std::vector<R::WordTiming> words = {{"a", 0, 1, R::Range{0, 2}, {}},
                                            {"b", 1, 2, R::Range{2, 3}, {}},
                                            {"c", 2, 3, R::Range{4, 5}, {}},
                                            {"d", 3, 4, std::nullopt, {}}};
  // The ranges [0,2) and [2,3) meet without a gap and join to [0,3). A span gets a range just when
  // its words are neighbours and their token ranges follow on from each other.
  EXPECT_EQ(R::tokenRangeOfSpan({0, 1}, words), (R::Range{0, 3}));
  EXPECT_FALSE(R::tokenRangeOfSpan({1, 2}, words));  // a gap between the ranges
  EXPECT_FALSE(R::tokenRangeOfSpan({0, 2}, words));  // not consecutive
  // A word without a token range, an index past the end and an empty span each give no range.
  EXPECT_FALSE(R::tokenRangeOfSpan({3}, words));
  EXPECT_FALSE(R::tokenRangeOfSpan({4}, words));
  EXPECT_FALSE(R::tokenRangeOfSpan({}, words));
}

// Builds a candidate that has already won its comparison, so that a selection test varies nothing
// but term, words, similarity and frames. The span must not be empty, since its first index names
// the phrase.
R::PendingReplacement pendingOf(int id, const std::string& term, std::vector<int> span, float similarity,
                                std::optional<R::Range> acoustic, std::optional<R::Range> source) {
  R::PendingReplacement p;
  p.candidateID = id;
  p.candidate.vocabTerm = term;
  p.candidate.originalPhrase = "w" + std::to_string(span.front());
  p.candidate.spanLength = static_cast<int>(span.size());
  // The span is moved last because the phrase and the length are read from it above.
  p.candidate.spanIndices = std::move(span);
  p.result.shouldReplace = true;
  p.result.replacement = term;
  p.result.acousticFrameRange = acoustic;
  p.result.sourceFrameRange = source;
  p.result.reason = "r" + std::to_string(id);
  p.similarity = similarity;
  return p;
}

// Candidates are tried by similarity in steps of 0.05, highest first, and each needs its words
// free. The acoustic range of 0, 10 to 30, lies mostly outside its source range of 0 to 12, while
// that of 1, 14 to 26, lies inside 12 to 28. This is why 1 may displace 0 although its similarity
// is lower.
TEST(RescorerSelection, OverlapsAndAnchoredDisplacement) {
  // 0: not anchored, accepted first (higher similarity); 1: anchored, the same
  // term over other words with an overlapping acoustic range: it displaces 0.
  // 2: overlaps the words of 1.
  const std::vector<R::PendingReplacement> pending = {
      pendingOf(0, "Corvino", {0}, 0.95f, R::Range{10, 30}, R::Range{0, 12}),
      pendingOf(1, "Corvino", {1, 2}, 0.80f, R::Range{14, 26}, R::Range{12, 28}),
      pendingOf(2, "Zorvex", {2}, 0.90f, R::Range{40, 50}, R::Range{20, 28}),
  };
  const auto [accepted, superseded] = R::selectPendingReplacements(pending, {});
  std::vector<int> ids;
  for (const auto& p : accepted) ids.push_back(*p.candidateID);
  // 0 (bucket 19), then 2 (bucket 18), then 1 (bucket 16): 1 displaces 0
  // but its word 2 is taken by 2.
  EXPECT_EQ(ids, (std::vector<int>{0, 2}));
  // A displacement that fails must leave 0 accepted: giving up 0 first and then failing on word 2
  // would lose both.
  EXPECT_EQ(superseded, (std::set<int>{1}));

  // The rival for word 2 is gone, so the displacement succeeds. The terms differ in case and still
  // count as the same.
  const std::vector<R::PendingReplacement> anchored = {
      pendingOf(0, "Corvino", {0}, 0.95f, R::Range{10, 30}, R::Range{0, 12}),
      pendingOf(1, "corvino", {1, 2}, 0.80f, R::Range{14, 26}, R::Range{12, 28}),
  };
  const auto [kept, dropped] = R::selectPendingReplacements(anchored, {});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].candidateID, 1);
  EXPECT_EQ(dropped, (std::set<int>{0}));

  // Applied: the evidence of the displaced one becomes superseded.
  const R rescorer = plantedRescorer({});
  R::EvidenceCollector collector;
  collector.baseText = "w0 w1 w2";
  // Both records start out as applied, so the change of the first to superseded has to come from
  // the call below.
  for (int id = 0; id < 2; ++id) {
    R::CandidateEvidence e;
    e.candidateID = id;
    e.comparisonPassed = true;
    e.legacyOutcome = R::LegacyApplicationOutcome::applied;
    collector.candidates.push_back(e);
  }
  std::vector<R::PassWord> words = {{"w0", 0, 1}, {"w1", 1, 2}, {"w2,", 2, 3}};
  std::set<int> consumed;
  std::vector<R::RescoringResult> results;
  const auto output = rescorer.applyPendingReplacements(anchored, words, consumed, results, &collector);
  // Word 0 stays because its candidate was displaced, words 1 and 2 become one, and the comma of
  // "w2," moves to the replacement.
  EXPECT_EQ(output.text, "w0 corvino,");
  // The caller's set receives the replaced words, and word 0 is not among them.
  EXPECT_EQ(consumed, (std::set<int>{1, 2}));
  ASSERT_EQ(output.replacements.size(), 1u);
  EXPECT_EQ(output.replacements[0].replacementWord, "corvino");
  EXPECT_EQ(output.replacements[0].reason, "r1");
  EXPECT_EQ(collector.candidates[0].legacyOutcome, R::LegacyApplicationOutcome::supersededByOverlap);
  EXPECT_EQ(collector.candidates[1].legacyOutcome, R::LegacyApplicationOutcome::applied);
}

TEST(RescorerSelection, OccupiedWordsSupersede) {
  const std::vector<R::PendingReplacement> pending = {pendingOf(0, "Corvino", {3}, 0.9f, std::nullopt, std::nullopt)};
  // The second argument holds words taken beforehand. Word 3 is in it, so the candidate is
  // superseded though no rival is pending, and its id is still reported.
  const auto [accepted, superseded] = R::selectPendingReplacements(pending, {3});
  EXPECT_TRUE(accepted.empty());
  EXPECT_EQ(superseded, (std::set<int>{0}));
}

TEST(RescorerEntryPoints, HasLexicalCandidates) {
  const auto tokens = plantedTokens(meeting);
  // Corvino is part of each vocabulary, so the count must be at least 1 and is the exact number of
  // terms.
  const auto terms = [](int count) {
    std::vector<CustomVocabularyTerm> out = {plantedTerm("Corvino")};
    for (int i = 1; i < count; ++i) out.push_back(plantedTerm("Qqq" + std::string(1, static_cast<char>('a' + i))));
    return out;
  };
  R::Config noRescue;
  noRescue.spotterRescueEnabled = false;
  // Without terms or without tokens the answer is no, even where the rescue is enabled.
  EXPECT_FALSE(plantedRescorer({}).hasLexicalCandidates("x", tokens, 0.5f));
  EXPECT_FALSE(plantedRescorer(terms(1)).hasLexicalCandidates("x", {}, 0.5f));
  // The rescue could add candidates from the audio alone.
  const auto unrelated = plantedTokens({{"hello", 0, 9}});
  EXPECT_TRUE(plantedRescorer(terms(10)).hasLexicalCandidates("hello", unrelated, 0.5f));
  // At eleven terms the rescue no longer runs, so unrelated text gives no; the next line shows
  // that a lexical match still gives yes at that size.
  EXPECT_FALSE(plantedRescorer(terms(11)).hasLexicalCandidates("hello", unrelated, 0.5f));
  EXPECT_TRUE(plantedRescorer(terms(11)).hasLexicalCandidates(plantedText(meeting), tokens, 0.5f));
  // One term is few enough for the rescue, so the switch in the config is what turns this answer
  // to no.
  EXPECT_FALSE(plantedRescorer(terms(1), noRescue).hasLexicalCandidates("hello", unrelated, 0.5f));
  // The word-centric probe.
  R wordCentric = plantedRescorer(terms(1), noRescue);
  wordCentric.useBKTree = true;
  EXPECT_TRUE(wordCentric.hasLexicalCandidates(plantedText(meeting), tokens, 0.5f));
  EXPECT_FALSE(wordCentric.hasLexicalCandidates("hello", unrelated, 0.5f));
}

}  // namespace
