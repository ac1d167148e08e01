/*
 * Checks TextNormalizer mostly against fake libraries and at the end against the real one. Before
 * the inverse sentence call, symbol words that a tagger finds used as ordinary words are replaced
 * by private-use placeholders, and they are put back into the library's answer. The tests watch
 * both ends of that path: the ledger shows what the library was given, and the return value shows
 * what was restored. A scripted tagger fixes the tags so that the shielding is tested apart from
 * the default tagger, which has its own cases.
 */
#include <gtest/gtest.h>

#include <map>

#include "Dezerezizi/TtsFrontEnd/TextNormalizer.h"
#include "Dezerezizi/tests/Tts/FakeTextNormLibrary.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {
namespace {

using testing::fakeLedger;
using testing::ScopedFakeLibrary;

// Tags by byte offset; counts the taggers made and the offsets asked.
struct TaggerScript {
  // An offset that is absent makes the tagger answer nullopt, which is not the same as the tag
  // other, although both leave the word unhidden.
  std::map<std::size_t, LexicalClass> tags;
  int taggersMade = 0;
  std::vector<std::size_t> asked;
};

class ScriptedTagger : public LexicalClassTagger {
 public:
  explicit ScriptedTagger(TaggerScript& script) : script_(script) {}
  // Recording the offset from a const method compiles because script_ is a reference, and the
  // constness of the tagger does not reach the object it refers to.
  std::optional<LexicalClass> lexicalClass(std::size_t byteOffset) const override {
    script_.asked.push_back(byteOffset);
    const auto found = script_.tags.find(byteOffset);
    if (found == script_.tags.end()) return std::nullopt;
    return found->second;
  }

 private:
  TaggerScript& script_;
};

// The normalizer keeps a reference to the script, and so does each tagger it makes, so the script
// must outlive them. The sentence handed to the factory is ignored; only the offsets in the script
// decide.
TextNormalizer scripted(TaggerScript& script) {
  return TextNormalizer([&script](std::string_view) {
    ++script.taggersMade;
    return std::make_unique<ScriptedTagger>(script);
  });
}

// The keys of tags are byte offsets into text as written, before any spaces collapse. libraryGets
// is the shielded text the library must receive.
struct ShieldCase {
  std::string name;
  std::string text;
  std::map<std::size_t, LexicalClass> tags;
  std::string libraryGets;
  int taggersMade;
};

TEST(TextNormalizer, SymbolWordsUsedAsWordsAreHiddenFromTheLibrary) {
  using enum LexicalClass;
  // Placeholders are given out from U+E000 upwards in the order of the hidden words. In "the
  // period and the slash" the words start at bytes 4 and 19 and become U+E000 and U+E001. In "dash
  // then dash" the second word is hidden too, although offset 10 is tagged other, because its tag
  // is looked up at offset 0.
  const std::vector<ShieldCase> cases = {
      {"no symbol word: untouched, no tagger", "two  spaces  here ", {}, "two  spaces  here ", 0},
      {"a lone period is never hidden", "period", {{0, noun}}, "period", 1},
      {"dash as a verb", "MARKER will dash home", {{12, verb}}, "MARKER will \uE000 home", 1},
      {"two nouns", "the period and the slash", {{4, noun}, {19, noun}}, "the \uE000 and the \uE001", 1},
      {"adjective and adverb", "dot hash now", {{0, adjective}, {4, adverb}}, "\uE000 \uE001 now", 1},
      {"a symbol tagged other stays", "add one plus two", {{8, other}}, "add one plus two", 1},
      {"untagged stays", "add one plus two", {}, "add one plus two", 1},
      {"case is ignored for the word list", "The PERIOD ended", {{4, noun}}, "The \uE000 ended", 1},
      {"repeats take the first occurrence's tag", "dash then dash", {{0, verb}, {10, other}}, "\uE000 then \uE001",
       1},
      {"spaces collapse once a symbol word is present", "  a  period   here ", {}, "a period here", 1},
      // The word is looked up at its first occurrence, inside the first piece.
      {"tabs and line breaks are no separators", "a\tperiod\nx period", {{2, noun}}, "a\tperiod\nx \uE000", 1},
  };
  for (const auto& c : cases) {
    // The ledger and the script are made anew for each case; the checks for exactly one input and
    // for the number of taggers depend on that.
    ScopedFakeLibrary fake(testing::unchangedLibrary);
    TaggerScript script{c.tags, 0, {}};
    const auto normalizer = scripted(script);
    const std::string result = normalizer.inverseNormalizeSentence(c.text);
    ASSERT_EQ(fakeLedger().inputs.size(), 1u) << c.name;
    EXPECT_EQ(fakeLedger().inputs[0], c.libraryGets) << c.name;
    EXPECT_EQ(script.taggersMade, c.taggersMade) << c.name;
    // Every hidden word comes back in its place.
    std::string expected = c.libraryGets;
    // This shields the text a second time to learn the placeholder pairs. It has to come after the
    // check on taggersMade, because it can make another tagger.
    const auto shielded = normalizer.protectSymbolWords(c.text);
    for (const auto& [placeholder, word] : shielded.placeholders) {
      // The expected text is built from libraryGets and not from the original text, because spaces
      // that collapsed stay collapsed: "  a  period   here " comes back as "a period here".
      expected.replace(expected.find(placeholder), placeholder.size(), word);
    }
    EXPECT_EQ(result, expected) << c.name;
    EXPECT_EQ(fakeLedger().released, fakeLedger().handedOut);
  }
}

TEST(TextNormalizer, RepeatedSymbolWordsAskTheTaggerAtTheFirstOccurrence) {
  ScopedFakeLibrary fake(testing::unchangedLibrary);
  TaggerScript script{{{0, LexicalClass::verb}}, 0, {}};
  scripted(script).inverseNormalizeSentence("dash then dash");
  // Each occurrence asks once, and both ask at offset 0; the second one's own offset, 10, is never
  // used.
  EXPECT_EQ(script.asked, (std::vector<std::size_t>{0, 0}));
}

TEST(TextNormalizer, TheLibrarysRewriteKeepsTheRestoredWords) {
  ScopedFakeLibrary fake(testing::markerLibrary);
  TaggerScript script{{{12, LexicalClass::verb}}, 0, {}};
  // The library receives a placeholder where dash stood and rewrites MARKER around it. The word
  // must therefore be restored in the library's answer; going back to the input would lose the
  // rewrite.
  EXPECT_EQ(scripted(script).inverseNormalizeSentence("MARKER will dash home"), "marked will dash home");
}

TEST(TextNormalizer, PrivateUseCharactersOfTheTextAreNeverPlaceholders) {
  ScopedFakeLibrary fake(testing::unchangedLibrary);
  // Each private-use character takes three bytes in UTF-8, which puts period at byte 21. U+E000
  // and U+E002 occur in the text, so the first free placeholder is U+E001. Using a taken one would
  // turn the writer's own character into "period" when the words are restored.
  TaggerScript script{{{21, LexicalClass::noun}}, 0, {}};
  const std::string text = "keep \uE000 and \uE002 the period";
  EXPECT_EQ(scripted(script).inverseNormalizeSentence(text), text);
  EXPECT_EQ(fakeLedger().inputs.back(), "keep \uE000 and \uE002 the \uE001");

  // With every private-use character taken, the word stays as it is.
  std::string full;
  // The loop uses up all 6400 characters from U+E000 to U+F8FF, so no placeholder is left to give
  // out.
  for (char32_t c = 0xE000; c <= 0xF8FF; ++c) platform::unicode::appendUtf8(full, c);
  full += " the period";
  // The word period is the last six bytes of the text, hence the offset.
  TaggerScript all{{{full.size() - 6, LexicalClass::noun}}, 0, {}};
  EXPECT_EQ(scripted(all).inverseNormalizeSentence(full), full);
  EXPECT_EQ(fakeLedger().inputs.back(), full);
}

TEST(TextNormalizer, WithoutAnAnswerEveryOperationGivesItsInputBack) {
  ScopedFakeLibrary fake(testing::nullLibrary);
  TaggerScript script{{{5, LexicalClass::noun}}, 0, {}};
  const auto normalizer = scripted(script);
  // Double spaces make the shielded text differ from the input even after the word is restored, so
  // handing back the shielded form would be noticed. The tag at offset 5 makes sure that period is
  // really hidden here.
  const std::string text = "the  period  ends";
  EXPECT_EQ(normalizer.normalize(text), text);
  EXPECT_EQ(normalizer.normalizeSentence(text), text);
  EXPECT_EQ(normalizer.inverseNormalize(text), text);
  EXPECT_EQ(normalizer.inverseNormalizeSentence(text), text);  // not the shielded text
  EXPECT_EQ(normalizer.inverseNormalizeSentence(text, 4), text);
  EXPECT_EQ(normalizer.inverseNormalizeSentence(text, 4, true), text);
  // A NULL version string is reported as no value, not as an empty string.
  EXPECT_EQ(normalizer.version(), std::nullopt);
  // Invalid UTF-8 reaches the library, which gives NULL for it.
  EXPECT_EQ(normalizer.inverseNormalize("caf\xE9"), "caf\xE9");
}

// A table whose entries answer with their own name and what they were given.
struct CallRecord {
  std::string entry;
  std::string language;
  // The starting values are ones that no call in these tests passes, so a field that an entry did
  // not write stands out.
  std::int32_t lenient = -1, secondNotOrdinal = -1, keepSmall = -1;
  std::uint32_t maxSpan = 99;
};
// Global because the table entries are lambdas without captures, which turn into plain function
// pointers and can carry no state. It is not reset between calls: an entry that does not set a
// field leaves the value of an earlier call in it.
CallRecord lastCall;

// The answer goes out through fakeHandOut so that the ledger can match it with its release.
char* answerAs(const char* entry, const char* text) {
  lastCall.entry = entry;
  return testing::fakeHandOut(std::string(entry) + ":" + text);
}

// The entries are matched by position. Four in a row take a single text and have the same type, so
// swapping two of them would still compile; the name in front of each answer is what shows the
// mix-up.
constexpr TextNormLibrary namingLibrary{
    [](const char* text, const char*) { return answerAs("fst", text); },
    [](const char* text) { return answerAs("normalize", text); },
    [](const char* text) { return answerAs("normalize_sentence", text); },
    [](const char* text) { return answerAs("inverse", text); },
    [](const char* text) { return answerAs("inverse_sentence", text); },
    [](const char* text, std::int32_t lenient, std::uint32_t maxSpan, std::int32_t second) {
      char* out = answerAs("inverse_sentence_opts", text);
      lastCall.lenient = lenient, lastCall.maxSpan = maxSpan, lastCall.secondNotOrdinal = second;
      return out;
    },
    [](const char* text, const char* language, std::int32_t lenient, std::uint32_t maxSpan, std::int32_t second,
       std::int32_t keepSmall) {
      char* out = answerAs("inverse_sentence_lang_opts", text);
      lastCall.language = language;
      lastCall.lenient = lenient, lastCall.maxSpan = maxSpan, lastCall.secondNotOrdinal = second;
      lastCall.keepSmall = keepSmall;
      return out;
    },
    [](const char*, const char*) {},
    [](const char*) -> std::int32_t { return 1; },
    [] {},
    []() -> std::uint32_t { return 7; },
    []() -> const char* { return "static-version"; },
    testing::fakeFree,
};

TEST(TextNormalizer, EachOperationCallsItsOwnEntryWithItsOptions) {
  ScopedFakeLibrary fake(namingLibrary);
  const TextNormalizer normalizer;
  EXPECT_EQ(normalizer.normalize("x"), "normalize:x");
  EXPECT_EQ(normalizer.normalizeSentence("x"), "normalize_sentence:x");
  EXPECT_EQ(normalizer.inverseNormalize("x"), "inverse:x");
  EXPECT_EQ(normalizer.inverseNormalizeSentence("x"), "inverse_sentence:x");
  // A span of 0 is a given option and goes to the entry with options, whereas leaving the argument
  // out goes to the plain entry.
  EXPECT_EQ(normalizer.inverseNormalizeSentence("x", 0), "inverse_sentence_opts:x");
  EXPECT_EQ(lastCall.lenient, 0);
  EXPECT_EQ(lastCall.maxSpan, 0u);
  EXPECT_EQ(lastCall.secondNotOrdinal, 0);
  // Passing the third argument selects the entry that takes a language, and the language it
  // receives is "en".
  EXPECT_EQ(normalizer.inverseNormalizeSentence("x", 5, true), "inverse_sentence_lang_opts:x");
  EXPECT_EQ(lastCall.language, "en");
  EXPECT_EQ(lastCall.maxSpan, 5u);
  EXPECT_EQ(lastCall.keepSmall, 1);
  // False must still reach the same entry. The previous call left keepSmall at 1, so reading 0
  // afterwards proves that it was written again.
  normalizer.inverseNormalizeSentence("x", 5, false);
  EXPECT_EQ(lastCall.keepSmall, 0);
  EXPECT_TRUE(normalizer.removeRule("anything"));
  EXPECT_EQ(normalizer.ruleCount(), 7);
  EXPECT_EQ(normalizer.version(), "static-version");  // never released: the fake would count it
  EXPECT_EQ(fakeLedger().released, fakeLedger().handedOut);
  EXPECT_EQ(fakeLedger().foreignReleases, 0);
  EXPECT_TRUE(normalizer.isNativeAvailable);
}

// Fills the optional fields as well, so that comparing whole results notices when one of them is
// lost. The token carries MARKER in its own text, which would show if timings were rewritten along
// with the sentence. The empty list of applied terms is present, which differs from having no
// list.
ASRResult sampleResult(std::string text) {
  ASRResult result;
  result.text = std::move(text);
  result.confidence = 0.75f;
  result.duration = 3.5;
  result.processingTime = 0.25;
  result.tokenTimings = std::vector<TokenTiming>{{"\u2581MARKER", 12, 0.0, 0.5, 0.9f}};
  result.performanceMetrics = ASRPerformanceMetrics{};
  result.ctcDetectedTerms = std::vector<std::string>{"MARKER"};
  result.ctcAppliedTerms = std::vector<std::string>{};
  return result;
}

TEST(TextNormalizer, NormalizeResultReplacesOnlyAChangedText) {
  // Made once, before any fake is installed, and used under three libraries in turn, so the
  // library has to be looked up at each call and not stored at construction. The inner scopes end
  // one fake before the next begins.
  const TextNormalizer normalizer;
  {
    ScopedFakeLibrary fake(testing::unchangedLibrary);
    const auto result = sampleResult("MARKER said hello");
    EXPECT_EQ(normalizer.normalizeResult(result), result);  // performance metrics included
  }
  {
    ScopedFakeLibrary fake(testing::markerLibrary);
    const auto result = sampleResult("MARKER said hello");
    // Everything is carried over from the input except the two fields changed below: the new text,
    // and the metrics, which a rewritten result no longer has.
    auto expected = result;
    expected.text = "marked said hello";
    expected.performanceMetrics.reset();
    EXPECT_EQ(normalizer.normalizeResult(result), expected);  // timings kept, not realigned
  }
  {
    ScopedFakeLibrary fake(testing::nullLibrary);
    const auto result = sampleResult("MARKER said hello");
    EXPECT_EQ(normalizer.normalizeResult(result), result);
  }
}

TEST(TextNormalizer, NulBytesNeverReachTheLibrary) {
  ScopedFakeLibrary fake(namingLibrary);
  const TextNormalizer normalizer;
  const std::string text("a\0b", 3);
  EXPECT_EQ(normalizer.normalize(text), text);
  EXPECT_EQ(normalizer.inverseNormalizeSentence(text), text);
  // The fake entry answers 1 to any removal, so false can only mean that the rule text was turned
  // away before the call.
  EXPECT_FALSE(normalizer.removeRule(text));
  EXPECT_EQ(fakeLedger().handedOut, 0);
}

struct DefaultTagCase {
  std::string text;
  std::string word;
  LexicalClass expected;
};

TEST(SymbolWordTagger, ClassesSymbolWordsByTheWordBefore) {
  using enum LexicalClass;
  // The word just before decides. After words such as "the", "one" or "ten" the symbol word is a
  // noun; after "to", "They" or "must" it is a verb; at the start of the text or after another
  // word it is other. The comma in "end, period" cuts the link to the word before, and "periodic"
  // is other despite "the", because the whole word has to be a symbol word.
  const std::vector<DefaultTagCase> cases = {
      {"the period ended", "period", noun},
      {"My dash was fast", "dash", noun},
      {"after two dots and one dot", "dot", noun},
      {"a pipe of wood", "pipe", noun},
      {"in percent terms", "percent", noun},
      {"we want to slash prices", "slash", verb},
      {"They dash home", "dash", verb},
      {"You can\u2019t dash", "dash", verb},
      {"you must plus it", "plus", verb},
      {"ten period five", "period", noun},
      {"full stop period", "period", other},
      {"period at the start", "period", other},
      {"end, period", "period", other},  // only white space may stand between
      {"the periodic table", "periodic", other},
  };
  for (const auto& c : cases) {
    const auto tagger = makeSymbolWordTagger(c.text);
    // The last occurrence is the one asked about. In "after two dots and one dot" a search from
    // the front would land on "dots".
    EXPECT_EQ(tagger->lexicalClass(c.text.rfind(c.word)), c.expected) << c.text;
  }
  // A tag exists only at the first byte of a word, here 0 and 4. Other offsets, including 99
  // beyond the ten bytes of the text, give no tag and do not fail.
  const auto tagger = makeSymbolWordTagger("the period");
  EXPECT_EQ(tagger->lexicalClass(5), std::nullopt);  // inside a word
  EXPECT_EQ(tagger->lexicalClass(3), std::nullopt);  // a space
  EXPECT_EQ(tagger->lexicalClass(99), std::nullopt);
}

TEST(SymbolWordTagger, DefaultNormalizerHidesOnlyWordUses) {
  ScopedFakeLibrary fake(testing::unchangedLibrary);
  const TextNormalizer normalizer;
  // The first period follows "the" and the second a number word, so both count as nouns and are
  // hidden. After "stop" the word is classed other, and the library gets to see it.
  normalizer.inverseNormalizeSentence("the period ended at five period");
  EXPECT_EQ(fakeLedger().inputs.back(), "the \uE000 ended at five \uE001");
  normalizer.inverseNormalizeSentence("stop period");
  EXPECT_EQ(fakeLedger().inputs.back(), "stop period");
}

// The real library's custom rules are process-wide; each test runs in its
// own process under ctest, and this one clears them at both ends.
TEST(TextNormalizerWithTheLibrary, CustomRulesAddCountRemoveAndClear) {
  const TextNormalizer& normalizer = TextNormalizer::shared();
  normalizer.clearRules();
  EXPECT_EQ(normalizer.ruleCount(), 0);
  EXPECT_FALSE(normalizer.removeRule("no such rule"));
  normalizer.addRule("tirlow studio", "Tirlow Studio");
  EXPECT_EQ(normalizer.ruleCount(), 1);
  EXPECT_EQ(normalizer.inverseNormalizeSentence("open tirlow studio now"), "open Tirlow Studio now");
  normalizer.addRule("tirlow studio", "TirlowStudio");  // same spoken form: replaced
  normalizer.addRule("dezerezizi kit", "Dezerezizi Kit");
  // Two and not three: the second rule for "tirlow studio" took the place of the first, and only
  // "dezerezizi kit" added to the count.
  EXPECT_EQ(normalizer.ruleCount(), 2);
  EXPECT_TRUE(normalizer.removeRule("tirlow studio"));
  // Removing the same spoken form again reports false because the first removal took it out, and
  // the other rule stays, as the count shows.
  EXPECT_FALSE(normalizer.removeRule("tirlow studio"));
  EXPECT_EQ(normalizer.ruleCount(), 1);
  normalizer.clearRules();
  EXPECT_EQ(normalizer.ruleCount(), 0);
  EXPECT_EQ(normalizer.version(), std::string(TextNormLibrary::real().version()));
  EXPECT_FALSE(normalizer.version()->empty());
}

TEST(TextNormalizerWithTheLibrary, SpokenSymbolWordsUsedAsNounsStayWords) {
  const TextNormalizer& normalizer = TextNormalizer::shared();
  const std::string sentence = "the period ended at three thirty";
  const std::string shielded = normalizer.inverseNormalizeSentence(sentence);
  // Only the opening words are checked. How the library writes "three thirty" is left open, and
  // the full answer is printed on failure.
  EXPECT_NE(shielded.find("the period ended"), std::string::npos) << shielded;
}

}  // namespace
}  // namespace dezerezizi
