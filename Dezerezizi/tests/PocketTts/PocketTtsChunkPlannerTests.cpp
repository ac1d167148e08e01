/*
 * Pins down how the speech planner cuts a text into chunks. The early tests call single steps,
 * such as sentence splitting, clean-up, final punctuation and the limits set by tokens and by the
 * voice cache; later ones run chunkText on whole texts. Small tokenizers with known costs let the
 * token counts be worked out by hand. A table of fixed plans, random texts checked for invariants
 * and a digest of many plans guard the result as a whole, and the last test checks the optional
 * memo of token counts.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"
#include "Dezerezizi/TtsFrontEnd/UnigramTokenizer.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsPlannerSupport.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsTestSupport.h"
#include "Dezerezizi/tests/support/UnigramModelWriter.h"

namespace dezerezizi {
namespace {

using S = PocketTtsSynthesizer;
using pockettts_test::plannerTokenizer;
using pockettts_test::processingMessage;
using Lang = PocketTtsLanguage;

// Words handed to plannerTokenizer so that each costs one token, whereas a word it was not given
// is spelled out and costs more. The limits in the tests below are worked out from this, so
// changing a word can move their cuts.
const std::vector<std::string> natoWords = {"alpha", "bravo", "charlie", "delta",  "echo", "foxtrot",
                                            "golf",  "hotel", "india",   "juliet", "kilo", "lima"};

// A full stop ends a sentence unless it belongs to a known abbreviation, an initial or a number,
// and closing quotes and brackets go with the sentence they close. The abbreviations depend on the
// language: "Mme." ends a sentence in English but not in French.
TEST(PocketTtsChunkPlanner, SplitsSentencesAroundAbbreviationsInitialsAndClosingMarks) {
  struct Case {
    std::string text;
    Lang language;
    std::vector<std::string> sentences;
  };
  const std::vector<Case> cases = {
      {"Dr. Smith arrived. He sat down.", Lang::english, {"Dr. Smith arrived.", "He sat down."}},
      {"J. Doe won 3.14 points, e.g. this one.", Lang::english, {"J. Doe won 3.14 points, e.g. this one."}},
      {"Wait... what?", Lang::english, {"Wait...", "what?"}},
      {"Stop! Go on.", Lang::english, {"Stop!", "Go on."}},
      {"He said \"stop.\" Then left.", Lang::english, {"He said \"stop.\"", "Then left."}},
      {"(Yes.) No?) Fine!", Lang::english, {"(Yes.)", "No?)", "Fine!"}},
      {"Mme. Curie arrive. Elle part.", Lang::english, {"Mme.", "Curie arrive.", "Elle part."}},
      {"Mme. Curie arrive. Elle part.", Lang::french24L, {"Mme. Curie arrive.", "Elle part."}},
      {"Voir p. 12 et cf. Dupont. Fin.", Lang::french24L, {"Voir p. 12 et cf. Dupont.", "Fin."}},
      {"no terminator here", Lang::english, {"no terminator here"}},
  };
  for (const auto& c : cases) EXPECT_EQ(S::splitSentences(c.text, c.language), c.sentences) << c.text;
}

TEST(PocketTtsChunkPlanner, FrenchGuillemetsAndNoBreakSpacesOnlyInFrench) {
  EXPECT_EQ(S::normalizeChunkText("\u00ABOui\u00BB,\u00A0dit-il", Lang::french24L), "\"Oui\", dit-il");
  // Elsewhere U+00A0 still counts as whitespace for the run collapse.
  EXPECT_EQ(S::normalizeChunkText("\u00ABOui\u00BB,\u00A0dit-il", Lang::german), "\u00ABOui\u00BB, dit-il");
  // The tab, the line break and U+2029 count as whitespace like the space, so each run becomes one
  // space and the ends are trimmed.
  EXPECT_EQ(S::normalizeChunkText(" \n\u201CHi\u201D \t it\u2019s\u2029 ", Lang::english), "\"Hi\" it's");
}

// At a sentence start the text gets a capital, a full stop and, when it is short, eight spaces in
// front; the second value is then 3 instead of 1. Mid-sentence it is passed on unchanged. Two
// words are short, five are not.
TEST(PocketTtsChunkPlanner, PreparesChunkText) {
  EXPECT_EQ(S::prepareChunkText("hello world", false, Lang::english), (S::PreparedChunk{"        Hello world.", 3}));
  EXPECT_EQ(S::prepareChunkText("hello world", true, Lang::english), (S::PreparedChunk{"hello world", 1}));
  EXPECT_EQ(S::prepareChunkText("one two three four five", false, Lang::english),
            (S::PreparedChunk{"One two three four five.", 1}));
  // The root upper-casing may lengthen the first character.
  EXPECT_EQ(S::prepareChunkText("\u00DFo", false, Lang::german).text, "        SSo.");
  EXPECT_EQ(S::prepareChunkText("", false, Lang::english), (S::PreparedChunk{"        ", 3}));
}

// The stop replaces a weak mark after the last word: "so -" becomes "so.", and a lone comma
// becomes nothing. When such a mark stands before closing quotes, the stop takes its place inside
// them and the spaces between the closing marks are dropped. Without a mark to replace, the stop
// is added at the very end, even after a trailing space.
TEST(PocketTtsChunkPlanner, EnsuresTerminalPunctuation) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a,\u201D", "a.\u201D"},
      {",", ""},
      {"(yes)", "(yes)."},
      {"Wait\u2026", "Wait\u2026"},
      {"Done!", "Done!"},
      {"so -", "so."},
      {"list; ,", "list."},
      {"\"quoted\" ", "\"quoted\" ."},
      {"' )", "' )"},
      {"end, \" )", "end.\")"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(S::ensureTerminalPunctuation(in), out) << in;
}

TEST(PocketTtsChunkPlanner, EffectiveMaxTokens) {
  // One cache position is held back: 512 - 509 leaves 3 and gives 2, and 512 - 510 leaves 2 and
  // gives 1. At 511 nothing is left, so the call fails, while a roomy cache returns the requested
  // limit.
  EXPECT_EQ(S::effectiveMaxTokens(200, 509, 512), 2);
  EXPECT_EQ(S::effectiveMaxTokens(200, 510, 512), 1);
  EXPECT_EQ(S::effectiveMaxTokens(50, 0, 512), 50);
  EXPECT_EQ(processingMessage([] { S::effectiveMaxTokens(200, 511, 512); }),
            "PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little room for generation");
  EXPECT_EQ(processingMessage([] { S::effectiveMaxTokens(0, 0, 512); }),
            "PocketTTS maxTokensPerChunk must be greater than zero");
  EXPECT_EQ(processingMessage([] { S::effectiveMaxTokens(5, -1, 512); }),
            "PocketTTS voice cache position cannot be negative");
}

TEST(PocketTtsChunkPlanner, VoiceCachePosition) {
  PocketTtsVoiceData snapshot;
  // Each layer carries its own position and the greatest, 9, counts; the 4 behind the list is used
  // only when there are no layers.
  snapshot.cacheSnapshot = PocketTtsVoiceCacheSnapshot{{{{}, 3}, {{}, 9}, {{}, 5}}, 4};
  EXPECT_EQ(S::voiceCachePosition(snapshot), 9);
  snapshot.cacheSnapshot->layers.clear();
  EXPECT_EQ(S::voiceCachePosition(snapshot), 4);
  EXPECT_EQ(S::voiceCachePosition(PocketTtsVoiceData{}), 0);
  PocketTtsVoiceData prompt;
  prompt.promptLength = 125;
  // A voice given as a prompt takes one position more than its length, here 125 + 1.
  EXPECT_EQ(S::voiceCachePosition(prompt), 126);
}

// The values follow 25 frames plus 6.25 a word, rounded up. Three words give 25 + 18.75 = 43.75,
// so 44; if U+00A0 did not part words there would be two, and the result would be 38.
TEST(PocketTtsChunkPlanner, EstimatesFramesOverAnyWhitespace) {
  EXPECT_EQ(S::estimateFrames(""), 25);
  EXPECT_EQ(S::estimateFrames("one"), 32);  // ceil(31.25)
  EXPECT_EQ(S::estimateFrames(" a\u00A0b\n\tc "), 44);
}

TEST(PocketTtsChunkPlanner, ShortAndEmptyTextsStayWhole) {
  const auto tokenizer = plannerTokenizer(natoWords);
  for (const std::string blank : {"", "   ", " \n\t\u2028 "}) {
    // Blank text still gives one chunk, empty and at a sentence start, and not an empty list, so a
    // caller can count on a first chunk.
    EXPECT_EQ(S::chunkText(blank, tokenizer, 50, 50, 0, Lang::english, 512), (std::vector<S::TextChunk>{{"", false}}))
        << blank.size();
  }
  const std::string three = "Alpha bravo. Charlie delta! Echo  foxtrot?";
  EXPECT_EQ(S::chunkText(three, tokenizer, 50, 50, 0, Lang::english, 512),
            (std::vector<S::TextChunk>{{"Alpha bravo. Charlie delta! Echo foxtrot?", false}}));
  // With a lower merge limit the sentences come apart again.
  EXPECT_EQ(S::chunkText(three, tokenizer, 50, 3, 0, Lang::english, 512).size(), 3u);
}

TEST(PocketTtsChunkPlanner, MergesOnlyChunksOfEqualSentencePosition) {
  // Each clause alone costs 4 tokens prepared; two clauses 7 at a sentence
  // start but 6 mid-sentence, so only the continuation pieces join.
  const auto tokenizer = plannerTokenizer(natoWords);
  const auto chunks =
      S::chunkText("Kilo lima. alpha bravo, delta echo, foxtrot golf.", tokenizer, 6, 6, 0, Lang::english, 512);
  // Only the third chunk is mid-sentence: the second starts its own sentence although it begins
  // with a small letter.
  EXPECT_EQ(chunks, (std::vector<S::TextChunk>{
                        {"Kilo lima.", false}, {"alpha bravo,", false}, {"delta echo, foxtrot golf.", true}}));
}

TEST(PocketTtsChunkPlanner, ClausesKeepNumbersAndBrackets) {
  using C = S::Clause;
  // The flag tells whether a space stood before the clause, so the original spacing can be
  // restored when clauses are joined. The comma in 1,000 does not end a clause.
  EXPECT_EQ(S::splitClauses("We paid 1,000 dollars, then left"),
            (std::vector<C>{{"We paid 1,000 dollars,", false}, {"then left", true}}));
  // A bracket after a space opens a clause, while the one in "x(y)" below does not. An ellipsis
  // ends a clause only before a space, but the semicolon cuts even in "f;g", which is why g has no
  // space flag.
  EXPECT_EQ(
      S::splitClauses("a (side note) b-c - d\u2026 e\u2026f;g"),
      (std::vector<C>{
          {"a", false}, {"(side note)", true}, {"b-c -", true}, {"d\u2026", true}, {"e\u2026f;", true}, {"g", false}}));
  EXPECT_EQ(S::splitClauses("x(y) z, ,"), (std::vector<C>{{"x(y) z,", false}, {",", true}}));

  const auto tokenizer = plannerTokenizer(natoWords);
  const S::PlannerParameters roomy{tokenizer, 50, 50, 0, Lang::english, 512};
  // Clauses are joined across a comma that follows a decimal number, as long as the result fits.
  // Without a decimal, or with a limit of 9 tokens, they stay apart.
  EXPECT_EQ(S::mergeDecimalClauses(S::splitClauses("It rose 3.5, then fell."), roomy),
            (std::vector<C>{{"It rose 3.5, then fell.", false}}));
  EXPECT_EQ(S::mergeDecimalClauses(S::splitClauses("It rose, then fell."), roomy).size(), 2u);
  const S::PlannerParameters tight{tokenizer, 9, 9, 0, Lang::english, 512};
  EXPECT_EQ(S::mergeDecimalClauses(S::splitClauses("It rose 3.5, then fell."), tight).size(), 2u);
}

// A word that costs more than the limit is neither cut nor dropped: it becomes a chunk of its own
// between the two short words.
TEST(PocketTtsChunkPlanner, LongWordStandsAlone) {
  const auto tokenizer = plannerTokenizer();
  const std::string word = "pneumonoultramicroscopicsilicovolcanoconiosis";
  const S::PlannerParameters tight{tokenizer, 5, 5, 0, Lang::english, 512};
  EXPECT_EQ(S::splitByWords(word, tight), std::vector<std::string>{word});
  const auto chunks = S::chunkText("ok " + word + " ok", tight);
  ASSERT_FALSE(chunks.empty());
  EXPECT_NE(std::find_if(chunks.begin(), chunks.end(), [&](const auto& c) { return c.text == word; }), chunks.end());
}

TEST(PocketTtsChunkPlanner, SplitsWordsIntoFewestBalancedPieces) {
  // Whole words cost one token; up to three words fit in 5 (a short start
  // pays one more token for its padding and one for the full stop).
  const auto tokenizer = plannerTokenizer(natoWords);
  const S::PlannerParameters params{tokenizer, 5, 5, 0, Lang::english, 100000};
  // The word at from is included and the one at to is not, so join(0, 3) gives the first three
  // words.
  const auto join = [](std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += (i > from ? " " : "") + natoWords[i];
    return out;
  };
  EXPECT_EQ(S::splitByWords(join(0, 12), params),
            (std::vector<std::string>{join(0, 3), join(3, 6), join(6, 9), join(9, 12)}));
  // Ten words: greedy would leave one word at the end; the balanced cuts
  // give 2, 3, 2, 3.
  EXPECT_EQ(S::splitByWords(join(0, 10), params),
            (std::vector<std::string>{join(0, 2), join(2, 5), join(5, 7), join(7, 10)}));
  EXPECT_EQ(S::splitByWords(join(0, 3), params), std::vector<std::string>{join(0, 3)});
  // One word fits even with every limit at 0, so a word that is too long still gets a piece.
  EXPECT_TRUE(S::wordRangeFits(natoWords, 0, 1, S::PlannerParameters{tokenizer, 0, 0, 0, Lang::english, 0}));
}

TEST(PocketTtsChunkPlanner, HeavyWordGetsAPieceThatFits) {
  // "qzx" is spelled letter by letter (4 tokens): the cut must move so that
  // it shares its piece with one word only.
  const auto tokenizer = plannerTokenizer(natoWords);
  // At most 7 tokens: "echo qzx" costs 1 + 4 and two more for padding and full stop, which is
  // exactly 7, while "delta" in front would make it 8. Hence a split of four and two words instead
  // of three and three.
  const S::PlannerParameters params{tokenizer, 7, 7, 0, Lang::english, 100000};
  const std::vector<std::string> words = {"alpha", "bravo", "charlie", "delta", "echo", "qzx"};
  std::string clause;
  for (const auto& w : words) clause += (clause.empty() ? "" : " ") + w;
  const auto pieces = S::splitByWords(clause, params);
  // Every piece of two or more words fits and together they keep the words.
  std::string rejoined;
  for (const auto& p : pieces) {
    rejoined += (rejoined.empty() ? "" : " ") + p;
    if (p.find(' ') != std::string::npos) {
      EXPECT_TRUE(S::fits(p, false, params)) << p;
    }
  }
  EXPECT_EQ(rejoined, clause);
  EXPECT_EQ(pieces, (std::vector<std::string>{"alpha bravo charlie delta", "echo qzx"}));
}

// Random texts have no expected plan, so properties are checked instead: there is at least one
// chunk, no character apart from spaces is lost, repeated or moved, and a chunk of several words
// fits the limits.
TEST(PocketTtsChunkPlanner, InvariantsOverSeededRandomTexts) {
  const UnigramTokenizer tokenizer(testing::generatedUnigramModelBytes(400, 93));
  std::mt19937_64 rng(9393);
  const std::vector<std::string> marks = {
      ".", ",", "!", "?",      ";",      ":",      "\u2014", " - ",    "\u2013", "\u2026", "\"",   "'",     "(",
      ")", "[", "]", "\u201C", "\u201D", "\u00AB", "\u00BB", "\u00A0", "  ",     "\n",     "3.14", "1,000", "42"};
  for (int t = 0; t < 2000; ++t) {
    std::string text;
    const int pieces = static_cast<int>(rng() % 60);
    for (int i = 0; i < pieces; ++i) {
      if (rng() % 3 == 0) {
        text += marks[rng() % marks.size()];
      } else {
        const int length = 1 + static_cast<int>(rng() % (rng() % 10 == 0 ? 30 : 8));
        for (int k = 0; k < length; ++k) text += static_cast<char>('a' + rng() % 26);
      }
      if (rng() % 4 != 0) text += ' ';
    }
    const auto language = rng() % 4 == 0 ? Lang::french24L : Lang::english;
    const std::int64_t maxTokens = 5 + static_cast<std::int64_t>(rng() % 46);
    const std::int64_t voice = static_cast<std::int64_t>(rng() % 300);
    const S::PlannerParameters params{tokenizer, maxTokens, std::min<std::int64_t>(maxTokens, 50),
                                      voice,     language,  512};
    const auto normalized = S::normalizeChunkText(text, language);
    const auto chunks = S::chunkText(text, params);
    ASSERT_FALSE(chunks.empty()) << text;
    std::string covered, expected;
    for (const auto& chunk : chunks) {
      // Only a text that is blank after clean-up may give an empty chunk.
      if (!normalized.empty()) {
        EXPECT_FALSE(chunk.text.empty()) << text;
      }
      // Spaces are left out on both sides, because a cut between two chunks swallows the space it
      // falls on.
      for (char c : chunk.text)
        if (c != ' ') covered += c;
      // A chunk without a space is a single word, which may exceed the limit, so it is not tested
      // for fit.
      if (chunk.text.find(' ') != std::string::npos) {
        EXPECT_TRUE(S::fits(chunk.text, chunk.isMidSentence, params) || S::fits(chunk.text, false, params))
            << "chunk '" << chunk.text << "' of '" << text << "'";
      }
    }
    for (char c : normalized)
      if (c != ' ') expected += c;
    ASSERT_EQ(covered, expected) << text;
  }
}

// One token per letter, as in the PocketTtsSmall bench pack: "▁" joins a
// word's first lower-case letter, capitals are unknown and byte fallback is
// off, so a run of them is one unknown id. A text of more than four words
// and L letters costs L tokens as given and L + 2 prepared at a sentence
// start.
UnigramTokenizer letterTokenizer() {
  testing::UnigramModelContent content;
  content.pieces.push_back({"<unk>", 0.0f, testing::unigram_wire::unknown});
  content.pieces.push_back({"\u2581", -3.0f, testing::unigram_wire::normal});
  for (char c = 'a'; c <= 'z'; ++c) {
    content.pieces.push_back({std::string(1, c), -2.0f, testing::unigram_wire::normal});
    // A small letter at the start of a word costs one token, as -1.5 beats the -5 of a lone U+2581
    // at -3 and the letter at -2. A capital has no such piece and takes U+2581 and the unknown id,
    // two tokens.
    content.pieces.push_back({"\u2581" + std::string(1, c), -1.5f, testing::unigram_wire::normal});
  }
  // The full stop gives the second extra token of a prepared text. With 48 letters there are 47
  // small ones, U+2581, the unknown capital and the stop, 50 in all.
  content.pieces.push_back({".", -1.0f, testing::unigram_wire::normal});
  return UnigramTokenizer(testing::unigramModelBytes(content));
}

TEST(PocketTtsChunkPlanner, PlansTextsAtAndAroundTheLimits) {
  // The plans the planner gave when it tokenised every candidate afresh and
  // took every character from ICU. Rows 3 and 4: 48 letters prepare to
  // exactly 50 tokens, 49 to 51; row 2 is bound by a 96-position cache;
  // rows 8, 9, 13 and 17 to 19 hold text beyond printable ASCII.
  struct Case {
    std::string text;
    std::int64_t maxTokens;
    // Cache positions the voice already takes, while capacity is the whole cache. In the row that
    // starts with "alpha" the voice takes 90 of 150, and with the 60 left the plan falls into
    // pieces of two words.
    std::int64_t voice;
    std::int64_t capacity;
    Lang language;
    std::vector<S::TextChunk> chunks;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"the quick brown fox jumps over the lazy dog near the quiet river bank today", 50, 20, 512, Lang::english,
       {{"the quick brown fox jumps over the lazy", false}, {"dog near the quiet river bank today", true}}},
      {"the quick brown fox jumps over the lazy dog near the quiet river bank today", 50, 20, 96, Lang::english,
       {{"the quick brown fox", false}, {"jumps over the lazy", true}, {"dog near the quiet", true},
        {"river bank today", true}}},
      {"abcdef ghijkl mnopqr stuvwx yzabcd efghij klmnop qrstuv", 50, 20, 512, Lang::english,
       {{"abcdef ghijkl mnopqr stuvwx yzabcd efghij klmnop qrstuv", false}}},
      {"abcdef ghijkl mnopqr stuvwx yzabcd efghij klmnop qrstuvw", 50, 20, 512, Lang::english,
       {{"abcdef ghijkl mnopqr stuvwx", false}, {"yzabcd efghij klmnop qrstuvw", true}}},
      {"abcdef ghijkl mnopqr stuvwx yzabcd efghij klmnop qrstuv wxyzab cdefgh abcdef ghijkl "
       "mnopqr stuvwx yzabcd efghij klmnop qrstuv wxyzab cdefgh", 50, 20, 512, Lang::english,
       {{"abcdef ghijkl mnopqr stuvwx yzabcd efghij klmnop", false},
        {"qrstuv wxyzab cdefgh abcdef ghijkl mnopqr", true},
        {"stuvwx yzabcd efghij klmnop qrstuv wxyzab cdefgh", true}}},
      {"one two three four five six seven. eight nine ten eleven twelve thirteen. fourteen "
       "fifteen sixteen seventeen! eighteen nineteen twenty?", 50, 0, 512, Lang::english,
       {{"one two three four five six seven.", false}, {"eight nine ten eleven twelve thirteen.", false},
        {"fourteen fifteen sixteen seventeen!", false}, {"eighteen nineteen twenty?", false}}},
      {"it rose 3.5, then fell sharply today, and the market (which had been calm) closed lower - "
       "again; finally: nothing at all... what", 20, 0, 512, Lang::english,
       {{"it rose 3.5,", false}, {"then fell sharply", true}, {"today, and the market", true},
        {"(which had been calm)", true}, {"closed lower - again;", true}, {"finally: nothing", true},
        {"at all...", true}, {"what", false}}},
      {"  e\u0301te\u0301 \u201Cquoted\u201D text\twith tabs\r\nand lines\u2028and\u00A0nbsp "
       "\u2014 dashes \u2026 and more words to make it long enough to split somewhere here  ",
       50, 20, 512, Lang::english,
       {{"e\u0301te\u0301 \"quoted\" text with tabs and lines and nbsp \u2014", false},
        {"dashes \u2026 and more words to make it long", true}, {"enough to split somewhere here", true}}},
      {"\u00ABOui\u00BB, dit-il. M. Dupont arrive avec mme Curie et les autres personnes du "
       "village voisin ce soir", 30, 0, 512, Lang::french24L,
       {{"\"Oui\", dit-il.", false}, {"M. Dupont arrive avec mme", false}, {"Curie et les autres personnes", true},
        {"du village voisin ce soir", true}}},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 50, 0, 512, Lang::english,
       {{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false}}},
      {"ok bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb ok fine then", 12, 0, 512, Lang::english,
       {{"ok", false}, {"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", true}, {"ok fine then", true}}},
      {"", 50, 0, 512, Lang::english,
       {{"", false}}},
      {" \t\r\n\u2028 ", 50, 0, 512, Lang::english,
       {{"", false}}},
      {"  the  quick   brown fox  jumps over  the lazy dog near    the quiet river bank today and "
       "tomorrow  ", 50, 20, 512, Lang::english,
       {{"the quick brown fox jumps over the lazy dog", false},
        {"near the quiet river bank today and tomorrow", true}}},
      {"alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november "
       "oscar papa", 50, 90, 150, Lang::english,
       {{"alpha bravo", false}, {"charlie delta", true}, {"echo foxtrot", true}, {"golf hotel", true},
        {"india juliet", true}, {"kilo lima", true}, {"mike november", true}, {"oscar papa", true}}},
      {"Dr. Smith arrived. He sat down. J. Doe won 3.14 points, e.g. this one. Wait... what? "
       "Stop! Go on.", 8, 0, 512, Lang::english,
       {{"Dr.", false}, {"Smith", true}, {"arrived.", true}, {"He", false}, {"sat down.", true}, {"J.", false},
        {"Doe won", true}, {"3.14", true}, {"points,", true}, {"e.g. this", true}, {"one.", true}, {"Wait...", false},
        {"what?", false}, {"Stop!", false}, {"Go", false}, {"on.", true}}},
      {"\u00DFtrasse und \u00E9cole sind w\u00F6rter, die nicht in ascii stehen, aber trotzdem "
       "lang genug sind um geteilt zu werden heute", 50, 0, 512, Lang::english,
       {{"\u00DFtrasse und \u00E9cole sind w\u00F6rter, die nicht in ascii stehen,", false},
        {"aber trotzdem lang genug sind um geteilt zu werden heute", true}}},
      {"one\ttwo  three\nfour five six seven eight nine ten eleven twelve thirteen fourteen fifteen", 50, 20, 512,
       Lang::english,
       {{"one two three four five six seven eight nine", false},
        {"ten eleven twelve thirteen fourteen fifteen", true}}},
      {"first line here.\r\nsecond line follows\r\nand a third line that is long enough to be split apart", 50, 20,
       512, Lang::english,
       {{"first line here. second line follows and a third line", false},
        {"that is long enough to be split apart", true}}},
      {"abcdefghij klmnopqrst uvwxyzabcd efghijklmn opqrstuvwx yzabcdefgh ijklmnopqr", 49, 1, 512, Lang::english,
       {{"abcdefghij klmnopqrst", false}, {"uvwxyzabcd efghijklmn", true}, {"opqrstuvwx yzabcdefgh ijklmnopqr", true}}},
  };
  // clang-format on
  const auto tokenizer = letterTokenizer();
  for (const auto& c : cases) {
    EXPECT_EQ(S::chunkText(c.text, tokenizer, c.maxTokens, std::min<std::int64_t>(c.maxTokens, 50), c.voice, c.language,
                           c.capacity),
              c.chunks)
        << c.text;
  }
}

TEST(PocketTtsChunkPlanner, SeededRandomPlansKeepTheirDigest) {
  // An FNV-1a digest of the plans of 3,000 seeded texts (marks, digits,
  // abbreviations, capitals, combining and other non-ASCII characters, line
  // breaks, tabs) with two tokenizers and a range of limits and caches,
  // taken from the planner that tokenised every candidate afresh and took
  // every character from ICU.
  const std::vector<UnigramTokenizer> tokenizers = {UnigramTokenizer(testing::generatedUnigramModelBytes(1500, 215)),
                                                    letterTokenizer()};
  // The seed and the order of the draws fix all 3,000 texts: an extra mark or a moved rng call
  // changes the digest even when the planner is the same.
  std::mt19937_64 rng(38215);
  const std::vector<std::string> marks = {
      ".",    ",",      "!",      "?",      ";",      ":",      "\u2014", " - ",    "\u2013", "\u2026", "\"",    "'",
      "(",    ")",      "[",      "]",      "\u201C", "\u201D", "\u00AB", "\u00BB", "\u00A0", "  ",     "\n",    "\t",
      "\r\n", "\u2028", "\u0301", "\u00E9", "3.14",   "1,000",  "42",     "Dr.",    "e.g.",   "M.",     "\u00DF"};
  const auto mix = [](std::uint64_t hash, std::string_view bytes) {
    // FNV-1a takes in the byte first and multiplies after; the product wraps at 64 bits, which
    // unsigned arithmetic defines. The bytes are read as unsigned, since a sign-extended one would
    // also change the upper bits.
    for (const unsigned char c : bytes) hash = (hash ^ c) * 0x100000001B3ull;
    return hash;
  };
  std::uint64_t digest = 0xCBF29CE484222325ull;
  for (int t = 0; t < 3000; ++t) {
    std::string text;
    const int pieces = static_cast<int>(rng() % 70);
    for (int i = 0; i < pieces; ++i) {
      if (rng() % 4 == 0) {
        text += marks[rng() % marks.size()];
      } else {
        // One draw a statement: two in one expression come in an order the
        // compiler chooses, and the sanitizer builds chose the other one.
        const auto draw = rng();
        const bool longWord = rng() % 10 == 0;
        const int length = 1 + static_cast<int>(draw % (longWord ? 30 : 8));
        for (int k = 0; k < length; ++k) {
          // The draw for a capital happens only at the first letter, because && skips it when k is
          // not 0.
          const bool upper = k == 0 && rng() % 8 == 0;
          const auto letter = static_cast<int>(rng() % 26);
          text += static_cast<char>((upper ? 'A' : 'a') + letter);
        }
      }
      if (rng() % 4 != 0) text += ' ';
    }
    const auto language = rng() % 4 == 0 ? Lang::french24L : Lang::english;
    // Limits run from 5 to 64, so above 50 the token limit and the merge limit differ.
    const std::int64_t maxTokens = 5 + static_cast<std::int64_t>(rng() % 60);
    const std::int64_t voice = static_cast<std::int64_t>(rng() % 300);
    // About a third of the texts get a cache with just 60 to 139 positions beyond the voice, so
    // that the cache and not only the token limit can decide the cuts.
    const std::int64_t capacity = rng() % 3 == 0 ? voice + 60 + static_cast<std::int64_t>(rng() % 80) : 512;
    const auto& tokenizer = tokenizers[rng() % 2];
    for (const auto& chunk :
         S::chunkText(text, tokenizer, maxTokens, std::min<std::int64_t>(maxTokens, 50), voice, language, capacity)) {
      // The byte after each chunk holds its flag and also marks where the chunk ends, so moving a
      // word from one chunk to the next changes the digest; a 3 ends the text.
      digest = mix(mix(digest, chunk.text), chunk.isMidSentence ? "\x01" : "\x02");
    }
    digest = mix(digest, "\x03");
  }
  EXPECT_EQ(digest, 0x4e88e8864f09df02ull);
}

TEST(PocketTtsChunkPlanner, AGivenMemoGetsTheTrueCountOfEveryTextThePlanTokenised) {
  const auto tokenizer = letterTokenizer();
  S::TokenCountMemo memo;
  // The memo is passed by pointer and stays the caller's. Its entries are keyed by the text alone,
  // so one memo belongs to one tokenizer.
  const S::PlannerParameters params{tokenizer, 50, 50, 20, Lang::english, 512, &memo};
  const std::string text = "the quick brown fox jumps over the lazy dog near the quiet river bank today";
  EXPECT_EQ(S::chunkText(text, params), S::chunkText(text, tokenizer, 50, 50, 20, Lang::english, 512));
  // The whole sentence was counted in its prepared form, with capital and full stop but, at
  // fifteen words, without padding.
  EXPECT_TRUE(memo.count("The quick brown fox jumps over the lazy dog near the quiet river bank today."));
  EXPECT_TRUE(memo.count("quick"));
  // Each remembered count is compared with a fresh one, since a wrong count would shift the cuts
  // of a plan that reads it back.
  for (const auto& [counted, count] : memo) EXPECT_EQ(count, S::modelTokenCount(counted, tokenizer)) << counted;
}

}  // namespace
}  // namespace dezerezizi
