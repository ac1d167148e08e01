// The English front end's rules on a small lexicon written as a cache file
// and loaded through the lexicon cache, with the neural model's answers
// from the generated copy models (counted); the normaliser is counted
// through the text-normalisation library seam. Then the symbol table.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "Dezerezizi/Kokoro/KokoroAneEnglishPhonemizer.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2Error.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2Phonemizer.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2TextCleaner.h"
#include "Dezerezizi/TtsFrontEnd/G2PModel.h"
#include "Dezerezizi/TtsFrontEnd/LexiconAssetCache.h"
#include "Dezerezizi/TtsFrontEnd/NfcKey.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/Tts/FakeTextNormLibrary.h"
#include "Dezerezizi/tests/Tts/G2PTestSupport.h"
#include "Dezerezizi/tests/support/LexiconWriter.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
namespace T = StyleTTS2TextCleaner;
using platform::log::LogType;
using Lexicon = StyleTTS2Phonemizer::Lexicon;

// Tests the path from English text to phonemes, and the symbol table that turns phonemes into ids.
// A small lexicon is written to a temporary folder and loaded through the cache, which filters its
// pieces by the symbol set built here. Its two maps go to a phonemizer together with a neural
// callback that records each word it is asked. Text is normalised, split into words and
// punctuation, and looked up or spelled; what remains goes to the model, and failing that passes
// through as plain letters. Table rows check the output, the words asked, the log lines and the
// failure text together.
const std::unordered_set<std::string>& allowedSymbols() {
  static const std::unordered_set<std::string> set(T::symbols().begin(), T::symbols().end());
  return set;
}

// Each entry is there for the rule it shows; "Q" stands outside the symbol
// table's IPA and is kept as a letter, "1" is dropped by the cache.
testing::LexiconFile fixtureLexicon(bool withAllLetters) {
  testing::LexiconFile file;
  // "ai" and "us" are here so that spelling the capitals AI and US can be told apart from finding
  // the ordinary words. "polish" and "reading" also occur in the other map with a different vowel,
  // which shows which map answered.
  file.lower = testing::LexiconEntries{
      {"hello", {"h", "ə", "l", "ˈ", "O"}},
      {"world", {"w", "ˈ", "ɜ", "ɹ", "l", "d"}},
      {"don't", {"d", "ˈ", "O", "n", "t"}},
      {"nasa", {"n", "ˈ", "æ", "s", "ə"}},
      {"us", {"ˈ", "ʌ", "s"}},
      {"ai", {"ˈ", "A", "1"}},
      {"polish", {"p", "ˈ", "ɑ", "l", "ɪ", "ʃ"}},
      {"reading", {"ɹ", "ˈ", "i", "d", "ɪ", "ŋ"}},
  };
  // The single capitals are the letter names used for spelling. "reading" is lower-case here on
  // purpose, to test a lookup by key in the case-sensitive map.
  testing::LexiconEntries letters = {{"A", {"ˈ", "A"}}, {"B", {"b", "ˈ", "i"}}, {"C", {"s", "ˈ", "i"}},
                                     {"S", {"ˈ", "ɛ", "s"}}, {"Polish", {"p", "ˈ", "O", "l", "ɪ", "ʃ"}},
                                     {"reading", {"ɹ", "ˈ", "ɛ", "d", "ɪ", "ŋ"}}};
  if (withAllLetters) letters.insert(letters.end(), {{"I", {"ˈ", "I"}}, {"U", {"j", "ˈ", "u"}}});
  file.caseSensitive = letters;
  return file;
}

// The file name written and the name given to load must agree. The snapshot holds both maps, so
// the cache object and the folder are not needed after the return.
LexiconAssetCache::Snapshot loadedLexicon(bool withAllLetters) {
  const auto folder = platform::PrivateTempFolder::create("styletts2-lexicon-");
  testing::writeLexicon(folder.path() / "us_lexicon_cache.json", fixtureLexicon(withAllLetters));
  LexiconAssetCache cache;
  cache.load(folder.path(), allowedSymbols(), "us_lexicon_cache.json");
  return cache.snapshot();
}

enum class Lexicons { full, lettersMissing, none };
// Each value selects a generated model: one that answers, one whose answer is nil, and one whose
// prediction fails.
enum class Answers { copy, nil, failing };

// The neural model of a generated profile, every word it is asked counted.
struct CountedG2P {
  explicit CountedG2P(const std::string& profile)
      : model(std::make_shared<G2PModel>(testing::g2pProfile(profile), testing::environmentWithCI(false))) {}
  // The returned function captures this object, so the CountedG2P must stay in place and outlive
  // the phonemizer. The tests declare it first for that reason. A word is noted before the model
  // runs, so failed and nil answers are counted as well.
  StyleTTS2Phonemizer::NeuralG2P function() {
    auto inner = StyleTTS2Phonemizer::modelG2P(model);
    return [this, inner](std::string_view word) {
      asked.emplace_back(word);
      return inner(word);
    };
  }
  std::shared_ptr<G2PModel> model;
  std::vector<std::string> asked;
};

class StyleTTS2PhonemizerTest : public testing::LogCapture {
 protected:
  StyleTTS2Phonemizer phonemizer(Lexicons lexicons, CountedG2P& g2p) const {
    if (lexicons == Lexicons::none) return {nullptr, nullptr, g2p.function()};
    auto lexicon = loadedLexicon(lexicons == Lexicons::full);
    return {std::make_shared<const Lexicon>(std::move(lexicon.wordToPhonemes)),
            std::make_shared<const Lexicon>(std::move(lexicon.caseSensitiveWordToPhonemes)), g2p.function()};
  }
  // Type, text and category must match together, so a message logged at the wrong level counts as
  // absent.
  bool loggedAt(LogType type, const std::string& message) const {
    for (const auto& entry : sink_->entries()) {
      if (entry.type == type && entry.message == message && entry.category == "StyleTTS2Phonemizer") return true;
    }
    return false;
  }
  std::vector<std::string> phonemizerLines() const {
    std::vector<std::string> out;
    for (const auto& entry : sink_->entries()) {
      if (entry.category == "StyleTTS2Phonemizer") out.push_back(entry.message);
    }
    return out;
  }
};

// The leading blanks matter: the error quotes the text as given, before trimming, and cuts it
// after 40 characters, which ends in the middle of "kumquat" as "kum".
constexpr const char* longFailure = "  zyzzyva quokka fjord rhythm syzygy kumquat xylem wabi  ";

TEST_F(StyleTTS2PhonemizerTest, Rules) {
  // Punctuation counts as something resolved. "zyzzyva, quokka" with nil or failed answers
  // therefore passes its letters through, while "zyzzyva quokka" without the comma ends in
  // phonemizationFailed.
  const struct {
    const char* name;
    std::string text;
    Lexicons lexicons;
    Answers answers;
    std::optional<std::string> output;
    // The exact words that reach the model, in order. An empty list means that the lexicon, the
    // spelling rule or plain punctuation settled the text.
    std::vector<std::string> asked;
    // Lines that must appear. Further lines are tolerated, so an empty list makes no claim about
    // the log.
    std::vector<std::pair<LogType, std::string>> logs;
    // False for empty and blank text, which returns before the normaliser is called.
    bool normalised = true;
    // phonemizationFailed's detail when the call must fail.
    std::string failure = {};
  } cases[] = {
      {"empty text", "", Lexicons::full, Answers::copy, "", {}, {}, false},
      {"blank text", " \t\n\u3000 ", Lexicons::full, Answers::copy, "", {}, {}, false},
      {"AI is spelled", "AI", Lexicons::full, Answers::copy, "ˈeɪ ˈaɪ", {},
       {{LogType::debug, "Phonemized 1 tokens \u2014 lexicon hits: 1, G2P fallback: 0"}}},
      {"US is spelled", "US", Lexicons::full, Answers::copy, "jˈu ˈɛs", {}, {}},
      {"AI without its I letter", "AI", Lexicons::lettersMissing, Answers::copy, "ˈeɪ", {},
       {{LogType::notice, "Letter-name override 'AI' unspellable (missing per-letter lexicon entries); falling "
                          "back to the bundled pronunciation"}}},
      {"US without its U letter", "US", Lexicons::lettersMissing, Answers::copy, "ˈʌs", {}, {}},
      {"capitals in the lexicon", "NASA", Lexicons::full, Answers::copy, "nˈæsə", {}, {}},
      {"capitals spelled", "CAB", Lexicons::full, Answers::copy, "sˈi ˈeɪ bˈi", {}, {}},
      {"five capitals spelled", "ABBAS", Lexicons::full, Answers::copy, "ˈeɪ bˈi bˈi ˈeɪ ˈɛs", {}, {}},
      // The copy model knows no capitals: its answer is nil.
      {"six capitals go to G2P", "ABBASS.", Lexicons::full, Answers::copy, "ABBASS .", {"ABBASS"}, {}},
      {"a capital without a letter entry", "CAX.", Lexicons::full, Answers::copy, "CAX .", {"CAX"}, {}},
      {"four tokens", "hello, world.", Lexicons::full, Answers::copy, "həlˈoʊ , wˈɜɹld .", {},
       {{LogType::debug, "Phonemized 4 tokens \u2014 lexicon hits: 2, G2P fallback: 0"}}},
      // The key drops the hyphen, so the compound goes whole to the model,
      // which knows no "-".
      {"inner apostrophe and hyphen", "don't well-known", Lexicons::full, Answers::copy, "dˈoʊnt wɛllknɑwn",
       {"well-known"}, {}},
      {"other characters split a word", "a+b", Lexicons::full, Answers::copy, "æ + b", {"a", "+", "b"},
       {{LogType::debug, "Phonemized 3 tokens \u2014 lexicon hits: 0, G2P fallback: 2"},
        {LogType::notice, "G2P returned nil for '+'; passing graphemes"}}},
      {"punctuation alone", "\u00BFQu\u00E9? !", Lexicons::full, Answers::nil, "\u00BF Qu\u00E9 ? !", {"Qu\u00E9"}, {}},
      {"only punctuation", "?! \u2026", Lexicons::full, Answers::copy, "? ! \u2026", {}, {}},
      {"the model's word", "hello zyzzyva", Lexicons::full, Answers::copy, "həlˈoʊ zjzzjvæ", {"zyzzyva"},
       {{LogType::debug, "Phonemized 2 tokens \u2014 lexicon hits: 1, G2P fallback: 1"}}},
      {"no lexicon, no debug line", "zyzzyva", Lexicons::none, Answers::copy, "zjzzjvæ", {"zyzzyva"}, {}},
      {"nil answers", "zyzzyva, quokka", Lexicons::full, Answers::nil, "zyzzyva , quokka", {"zyzzyva", "quokka"},
       {{LogType::notice, "G2P returned nil for 'zyzzyva'; passing graphemes"}}},
      {"failed answers", "zyzzyva, quokka", Lexicons::full, Answers::failing, "zyzzyva , quokka",
       {"zyzzyva", "quokka"}, {{LogType::error, "G2P failed for 'zyzzyva': G2P encoder prediction failed.; passing graphemes"}}},
      {"nothing resolved", longFailure, Lexicons::full, Answers::nil, std::nullopt,
       {"zyzzyva", "quokka", "fjord", "rhythm", "syzygy", "kumquat", "xylem", "wabi"}, {}, true,
       "no words resolved by lexicon or G2P (input='  zyzzyva quokka fjord rhythm syzygy kum')"},
      {"nothing resolved, failing", "zyzzyva quokka", Lexicons::none, Answers::failing, std::nullopt,
       {"zyzzyva", "quokka"}, {}, true, "no words resolved by lexicon or G2P (input='zyzzyva quokka')"},
  };
  for (const auto& c : cases) {
    // The log, the normaliser's ledger and the word counter start afresh for each row, so no row
    // sees another's traces.
    sink_->clear();
    testing::ScopedFakeLibrary library(testing::unchangedLibrary);
    CountedG2P g2p(c.answers == Answers::copy    ? "scripted/copy"
                   : c.answers == Answers::nil ? "scripted/end-first"
                                               : "broken/encoder-no-output");
    const auto p = phonemizer(c.lexicons, g2p);
    std::optional<std::string> output;
    try {
      output = p.phonemize(c.text);
      // Catches a call that should have failed but returned. The opposite case is caught below,
      // where an unexpected error is compared with an empty failure text.
      EXPECT_TRUE(c.failure.empty()) << c.name << ": no error";
    } catch (const StyleTTS2Error& error) {
      EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::phonemizationFailed) << c.name;
      EXPECT_EQ(error.message(), c.failure) << c.name;
    }
    if (c.failure.empty()) {
      EXPECT_EQ(output, c.output) << c.name;
    }
    EXPECT_EQ(g2p.asked, c.asked) << c.name;
    EXPECT_EQ(testing::fakeLedger().inputs.empty(), !c.normalised) << c.name;
    for (const auto& [type, message] : c.logs) {
      EXPECT_TRUE(loggedAt(type, message)) << c.name << ": " << message;
    }
    // The line with the hit counts is tied to having a lexicon, so without one no line may begin
    // that way.
    if (c.lexicons == Lexicons::none) {
      for (const auto& line : phonemizerLines()) EXPECT_EQ(line.rfind("Phonemized ", 0), std::string::npos) << c.name;
    }
  }
}

TEST_F(StyleTTS2PhonemizerTest, TextIsNormalisedOnceBeforeItIsSplit) {
  // This library changes the text, which makes the order visible: the model is asked for "marked",
  // so splitting and lookup must work on the normalised text.
  testing::ScopedFakeLibrary library(testing::markerLibrary);
  CountedG2P g2p("scripted/copy");
  const auto p = phonemizer(Lexicons::full, g2p);
  EXPECT_EQ(p.phonemize("  MARKER, hello  "), "mæɹkɛd , həlˈoʊ");
  // One input with the outer blanks gone shows that the text is trimmed first and normalised as a
  // whole, not word by word. It is checked before tokenIds, which sends another text down the same
  // path.
  EXPECT_EQ(testing::fakeLedger().inputs, std::vector<std::string>{"MARKER, hello"});
  EXPECT_EQ(g2p.asked, std::vector<std::string>{"marked"});
  EXPECT_EQ(p.tokenIds("hello"), T::encode("həlˈoʊ", true));
}

TEST_F(StyleTTS2PhonemizerTest, LookupOrderAndTheLexiconKey) {
  CountedG2P g2p("scripted/copy");
  const auto p = phonemizer(Lexicons::full, g2p);
  // Joins the raw pieces without expanding diphthongs, so "Polish" shows "O" and not "oʊ". Null
  // from the lookup becomes nullopt, which keeps a missing word apart from an empty pronunciation.
  const auto joined = [&](std::string_view word) -> std::optional<std::string> {
    const auto* pieces = p.lookupWord(word);
    if (!pieces) return std::nullopt;
    std::string out;
    for (const auto& piece : *pieces) out += piece;
    return out;
  };
  // The order is the exact word in the case-sensitive map, then its key there, then its key in the
  // lower-case map. "Reading" has no exact entry, so its key "reading" finds the vowel ɛ before
  // the lower-case map could offer i.
  const struct {
    std::string word;
    std::optional<std::string> pronunciation;
  } cases[] = {
      {"Polish", "pˈOlɪʃ"},      // the exact case-sensitive entry
      {"POLISH", "pˈɑlɪʃ"},      // its key in the lower-case map
      {"Reading", "ɹˈɛdɪŋ"},     // its key in the case-sensitive map first
      {"reading!", "ɹˈɛdɪŋ"},    // the key keeps letters, digits and "'"
      {"ai", "ˈA"},              // the cache dropped the piece outside the symbols
      {"xyzzy", std::nullopt},
      {"!!", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(joined(c.word), c.pronunciation) << c.word;
  // Lower-casing reaches beyond ASCII, as É becomes é, and dropped characters leave no gap:
  // "R2-D2" becomes "r2d2".
  for (const auto& [word, key] : std::vector<std::pair<std::string, std::string>>{
           {"Don't!", "don't"}, {"\u00C9T\u00C9", "\u00E9t\u00E9"}, {"", ""}, {"R2-D2", "r2d2"}}) {
    EXPECT_EQ(KokoroAneEnglishPhonemizer::lexiconKey(word), key) << word;
  }
  EXPECT_EQ(StyleTTS2Phonemizer::expandDiphthongs("AOIYW ʌ"), "eɪoʊaɪɔɪaʊ ʌ");
  // The combining mark makes this a different character from a plain "A", so it is left alone;
  // replacing by code point would split the pair.
  EXPECT_EQ(StyleTTS2Phonemizer::expandDiphthongs("A\u0329"), "A\u0329");
  EXPECT_EQ(p.spellLetters(""), std::nullopt);
  EXPECT_EQ(StyleTTS2Phonemizer::splitWords("word, word."), (std::vector<std::string>{"word", ",", "word", "."}));
  // A no-break space separates words like an ordinary one, while an inner apostrophe or hyphen and
  // a mix of digits and letters stay within a word.
  EXPECT_EQ(StyleTTS2Phonemizer::splitWords("don't\u00A0well-known 42x"),
            (std::vector<std::string>{"don't", "well-known", "42x"}));
}

TEST(StyleTTS2TextCleanerTest, SymbolTableAndEncoding) {
  const auto& symbols = T::symbols();
  ASSERT_EQ(symbols.size(), 177u);
  EXPECT_EQ(T::vocabularySize, 177);
  // The set has as many members as the list, so no symbol occurs twice and each id stands for one
  // symbol.
  EXPECT_EQ(std::set<std::string>(symbols.begin(), symbols.end()).size(), 177u);
  // Each symbol is already in the form nfcKey gives, so text brought to that form can match the
  // table directly.
  for (const auto& symbol : symbols) EXPECT_EQ(nfcKey(symbol), symbol);
  EXPECT_EQ(T::symbolToId().size(), 177u);
  // Ids follow the table order: "A" is 17, so "Z" is 42, "a" is 43 and "z" is 68. The pad uses id
  // 0, which is also the id of "$". Characters without an entry vanish without an error, as the
  // digits of "a1b2" do. A base and its combining mark are matched as one unit, so the apostrophe
  // with U+0329 gives 174 while the bare one gives 175.
  const struct {
    std::string text;
    bool addPad;
    std::vector<std::int32_t> ids;
  } cases[] = {
      {"ab", true, {0, 43, 44}},
      {"ab", false, {43, 44}},
      {"'\u0329", false, {174}},
      {"'", false, {175}},
      {"\u1D7B", false, {176}},
      {"\u0251", false, {69}},
      {"$; A Zz", false, {0, 1, 16, 17, 16, 42, 68}},
      {"a1b2", false, {43, 44}},
      {"\u2026\u201D", false, {10, 15}},
      {"e\u0301 x", false, {16, 66}},  // no "é" in the table
      {"", true, {0}},
  };
  for (const auto& c : cases) EXPECT_EQ(T::encode(c.text, c.addPad), c.ids) << c.text;
  EXPECT_EQ(T::punctuationSymbols().size(), 16u);
  // The space closes the punctuation group, which agrees with its id 16 in the table above: "$"
  // has 0 and the sixteen marks follow.
  EXPECT_EQ(T::punctuationSymbols().back(), " ");
}

}  // namespace
}  // namespace dezerezizi
