// The language chains, with recording fakes in place of the grammars.

#include "textnorm/src/custom_rules/custom_rules.h"
#include "textnorm/src/lib/chains.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace textnorm {
namespace {

// A grammar set whose every grammar records its name and accepts only the
// texts listed for it.
struct recording_set {
  // Grows across calls, so a test that checks a second order has to clear it first.
  std::vector<std::string> calls;
  // A grammar with no table here declines everything.
  std::map<std::string, std::map<std::string, std::string>> accepts;  // grammar → text → result
  // The functions stored here capture this, so a copy of the whole set would still record into the
  // original.
  grammar_set g;

  // The table is read when the grammar is called, not when it is made, so a test can fill accepts
  // after construction. Texts must match exactly, including case and spaces.
  span_grammar fake(const std::string& name) {
    return [this, name](std::string_view text) -> std::optional<std::string> {
      calls.push_back(name);
      const auto& table = accepts[name];
      const auto found = table.find(std::string(text));
      if (found == table.end()) return std::nullopt;
      return found->second;
    };
  }

  // Unlike a grammar, a pass cannot decline. It records the text it received and appends its own
  // name, so the final string spells out the order of the passes.
  rewriting_pass pass(const std::string& name) {
    return [this, name](std::string_view text) {
      calls.push_back(name + ":" + std::string(text));
      return std::string(text) + "+" + name;
    };
  }

  recording_set() {
    auto& e = g.en_itn;
    e.whitelist = fake("whitelist");
    e.punctuation = fake("punctuation");
    e.money = fake("money");
    e.measure = fake("measure");
    e.date = fake("date");
    // The flag has no effect of its own in a fake, so it is turned into a different recorded name.
    e.time = [this](std::string_view text, bool keep) {
      return fake(keep ? "time/keep" : "time")(text);
    };
    e.electronic = fake("electronic");
    e.decimal = fake("decimal");
    e.fraction = fake("fraction");
    e.ordinal = fake("ordinal");
    e.word = fake("word");
    e.telephone = fake("telephone");
    // The two parsers differ only in their answer: the strict one gives nothing, the lenient one
    // gives 1. The cardinal fake below calls the parser it is handed to find out which of them the
    // chain chose.
    e.words_to_number = [](std::string_view) { return std::optional<int128_t>(); };
    e.words_to_number_lenient = [](std::string_view) { return std::optional<int128_t>(1); };
    e.cardinal = [this](std::string_view text, const number_parser& parser) {
      return fake(parser("x") ? "cardinal/lenient" : "cardinal/strict")(text);
    };
    for (const char* lang : {"fr", "de", "es"}) {
      // The German, Spanish and French chains are plain lists, so two numbered fakes are enough to
      // tell the positions apart.
      auto& chain = std::string(lang) == "fr" ? g.fr_itn : std::string(lang) == "de" ? g.de_itn : g.es_itn;
      chain = {fake(std::string(lang) + "1"), fake(std::string(lang) + "2")};
    }
    // Knows lower-case words only, which lets a test detect whether the chain lowers the case
    // before it asks.
    g.fr_words_to_number = [](std::string_view word) -> std::optional<std::int64_t> {
      if (word == "vingt") return 20;
      if (word == "dix") return 10;
      if (word == "cinq") return 5;
      return std::nullopt;
    };
    g.hi_itn = {pass("hi")};
    g.ja_itn = {pass("ja1"), pass("ja2")};
    g.zh_itn = {pass("zh")};
    auto& t = g.en_tn;
    t.whitelist = fake("tn_whitelist");
    t.math = fake("tn_math");
    t.roman = fake("tn_roman");
    t.money = fake("tn_money");
    t.measure = fake("tn_measure");
    t.address = fake("tn_address");
    t.date = fake("tn_date");
    t.time = fake("tn_time");
    t.fraction = fake("tn_fraction");
    t.electronic = fake("tn_electronic");
    t.range = fake("tn_range");
    t.telephone = fake("tn_telephone");
    t.ordinal = fake("tn_ordinal");
    t.decimal = fake("tn_decimal");
    t.cardinal = fake("tn_cardinal");
    t.alphanumeric = fake("tn_alphanumeric");
    t.symbol = fake("tn_symbol");
    t.roman_prepass = [](std::string_view text) { return "roman(" + std::string(text) + ")"; };
    // Name i labels slot i, so the recorded calls show the order in which the French slots are
    // tried. The German slots stay empty, and the fallback check for tn_de depends on that.
    const char* classes[] = {"whitelist", "money",   "measure", "date",    "time",
                             "electronic", "telephone", "ordinal", "decimal", "cardinal"};
    for (std::size_t i = 0; i < tn_class_count; ++i) g.fr_tn[i] = fake(std::string("fr_") + classes[i]);
  }
};

// gtest builds a new fixture for each test, so r starts with no calls and no accepted texts. The
// custom rules live outside it and need clearing by hand.
class Chains : public testing::Test {
 protected:
  void SetUp() override { custom_rules::clear_rules(); }
  void TearDown() override { custom_rules::clear_rules(); }
  recording_set r;
};

using names = std::vector<std::string>;

// With nothing accepted, the tagger runs through its whole chain and the calls list shows the
// complete order.
TEST_F(Chains, EnglishSpanTaggerOrderAndCardinalPlacement) {
  EXPECT_FALSE(itn_en_span("a b", false, false, false, r.g));
  EXPECT_EQ(r.calls, (names{"whitelist", "punctuation", "money", "measure", "date", "time", "electronic", "decimal",
                            "fraction", "ordinal", "cardinal/strict"}));
  r.calls.clear();
  // The first flag moves the cardinal from the end to between measure and date and gives it the
  // lenient parser. The third flag reaches the time grammar as its keep argument.
  EXPECT_FALSE(itn_en_span("a b", true, false, true, r.g));
  EXPECT_EQ(r.calls, (names{"whitelist", "punctuation", "money", "measure", "cardinal/lenient", "date", "time/keep",
                            "electronic", "decimal", "fraction", "ordinal"}));
  r.calls.clear();
  // Blank text is turned away before a grammar is asked.
  EXPECT_FALSE(itn_en_span(" \t", false, false, false, r.g));
  EXPECT_TRUE(r.calls.empty());
}

TEST_F(Chains, EnglishSpanTaggerRanks) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"whitelist", 100}, {"punctuation", 98}, {"money", 95},    {"measure", 90}, {"date", 88},   {"time", 85},
      {"electronic", 82}, {"decimal", 80},     {"fraction", 78}, {"ordinal", 75}, {"cardinal/strict", 70}};
  for (const auto& [grammar, rank] : cases) {
    // A fresh set per case means that exactly one grammar accepts the text, so the rank must come
    // from that one.
    recording_set one;
    one.accepts[grammar]["x y"] = "out";
    const auto result = itn_en_span("x y", false, false, false, one.g);
    ASSERT_TRUE(result) << grammar;
    EXPECT_EQ(result->class_rank, rank) << grammar;
  }
  r.accepts["cardinal/lenient"]["x y"] = "1";
  r.accepts["date"]["x y"] = "d";
  const auto lenient = itn_en_span("x y", true, false, false, r.g);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->text, "1");
  // The early cardinal ranks between measure (90) and date (88), in line with its place in the
  // chain. Date accepts the text too but is not reached.
  EXPECT_EQ(lenient->class_rank, 89);
}

// The whitelist would accept this text as well. The empty calls list shows that a matching rule
// ends the search before it, and 110 outranks the whitelist's 100.
TEST_F(Chains, CustomRulesComeFirstWithTheHighestRank) {
  custom_rules::add_rule("Foo Bar", "FB");
  r.accepts["whitelist"]["foo bar"] = "no";
  const auto result = itn_en_span("foo bar", false, false, false, r.g);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "FB");
  EXPECT_EQ(result->class_rank, 110);
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(itn_en("  FOO BAR ", false, r.g), "FB");
  EXPECT_EQ(itn_fr("foo bar", r.g), "FB");
  EXPECT_EQ(itn_de("foo bar", r.g), "FB");
  EXPECT_EQ(itn_es("foo bar", r.g), "FB");
  // An empty spoken form still counts as a match: the result is "" and not the input text.
  custom_rules::add_rule("gone", "");
  EXPECT_EQ(itn_en("gone", false, r.g), "");
}

// The second flag concerns a text that consists of the word "second" alone, in whatever case. "the
// second" still reaches the ordinal grammar with the flag set.
TEST_F(Chains, LoneSecondSkipsTheOrdinalOnlyWhenAsked) {
  r.accepts["ordinal"]["SeCoNd"] = "2nd";
  r.accepts["ordinal"]["the second"] = "the 2nd";
  EXPECT_EQ(itn_en_span("SeCoNd", false, false, false, r.g)->text, "2nd");
  r.calls.clear();
  EXPECT_FALSE(itn_en_span("SeCoNd", false, true, false, r.g));
  EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "ordinal"), 0);
  EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "cardinal/strict"), 1);  // still tried
  EXPECT_EQ(itn_en_span("the second", false, true, false, r.g)->text, "the 2nd");
  EXPECT_EQ(itn_en("second", true, r.g), "second");
  EXPECT_EQ(itn_en("second", false, r.g), "second");  // "SeCoNd" only is accepted by the fake
}

// With the third flag set, a cardinal result for "Five." is refused despite the capital and the
// full stop, at the early and at the late position of the cardinal. "thirteen" is still converted.
TEST_F(Chains, SmallNumberWordsKeepNoCardinal) {
  r.accepts["cardinal/strict"]["Five."] = "5.";
  r.accepts["cardinal/lenient"]["Five."] = "5.";
  EXPECT_FALSE(itn_en_span("Five.", false, false, true, r.g));
  EXPECT_FALSE(itn_en_span("Five.", true, false, true, r.g));
  EXPECT_EQ(itn_en_span("Five.", false, false, false, r.g)->text, "5.");
  EXPECT_EQ(itn_en_span("Five.", true, false, false, r.g)->text, "5.");
  r.accepts["cardinal/strict"]["thirteen"] = "13";
  EXPECT_EQ(itn_en_span("thirteen", false, false, true, r.g)->text, "13");
}

TEST_F(Chains, OneEnglishExpression) {
  // When nothing matches, the trimmed input comes back. The order differs from the span tagger's:
  // word comes third, time precedes date, and telephone is tried as well.
  EXPECT_EQ(itn_en("  nothing here ", false, r.g), "nothing here");
  EXPECT_EQ(r.calls, (names{"whitelist", "punctuation", "word", "time", "date", "money", "measure", "decimal",
                            "telephone", "electronic", "fraction", "ordinal", "cardinal/strict"}));
  r.calls.clear();
  NormalizeOptions options;
  options.lenient_cardinal_first = true;
  r.accepts["cardinal/lenient"]["one two"] = "12";
  EXPECT_EQ(inverse_normalize_en_with_options(" one two ", options, r.g), "12");
  // The lenient cardinal moves up to fourth place, and since it accepts, nothing after it is
  // called.
  EXPECT_EQ(r.calls, (names{"whitelist", "punctuation", "word", "cardinal/lenient"}));
}

// The fakes accept the bare word only, so a result proves a second try without the mark. The mark
// is put back after a space: "zwoelf." gives "12" and then "12 .".
TEST_F(Chains, TrailingMarkRetryInGermanSpanishFrench) {
  r.accepts["de2"]["zwoelf"] = "12";
  r.accepts["es1"]["doce"] = "12";
  r.accepts["fr1"]["douze"] = "12";
  EXPECT_EQ(itn_dispatch(" zwoelf. ", "de", r.g), "12 .");
  EXPECT_EQ(itn_dispatch("doce?", "es", r.g), "12 ?");
  // The mark may be longer than one byte, as this ellipsis is, and a space already in front of it
  // is not doubled.
  EXPECT_EQ(itn_dispatch("douze \xE2\x80\xA6", "fr", r.g), "12 \xE2\x80\xA6");
  EXPECT_EQ(itn_dispatch("zwoelf", "de", r.g), "12");
  // If the second try fails too, the trimmed input returns with its mark still attached.
  EXPECT_EQ(itn_dispatch(" nichts. ", "de", r.g), "nichts.");
  const auto split = split_trailing_punctuation(" a b !");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, "a b");
  EXPECT_EQ(split->second, "!");
  // A mark with nothing before it is not split off, as no text would be left to convert.
  EXPECT_FALSE(split_trailing_punctuation(" ! "));
  EXPECT_FALSE(split_trailing_punctuation("none"));
}

// The chain fakes accept nothing here, so only the number rule can change the text. It converts 10
// and 20 but leaves 5 as a word, wants exactly two words, and applies to French alone. "Vingt" is
// found although the parser knows only "vingt", while "Euros" keeps its capital.
TEST_F(Chains, FrenchTwoWordNumberRule) {
  EXPECT_EQ(itn_dispatch("Vingt Euros", "fr", r.g), "20 Euros");
  EXPECT_EQ(itn_dispatch("dix pommes", "fr", r.g), "10 pommes");
  EXPECT_EQ(itn_dispatch("cinq pommes", "fr", r.g), "cinq pommes");
  EXPECT_EQ(itn_dispatch("vingt belles pommes", "fr", r.g), "vingt belles pommes");
  EXPECT_EQ(itn_dispatch("vingt pommes", "de", r.g), "vingt pommes");
}

TEST_F(Chains, NuktaLettersComeBackAsTheyWereWritten) {
  const std::string precomposed = "\xE0\xA5\x98";         // U+0958
  const std::string decomposed = "\xE0\xA4\x95\xE0\xA4\xBC";  // U+0915 U+093C
  EXPECT_EQ(itn_hi(" " + precomposed + "a ", r.g), precomposed + "a+hi");
  // The pass saw the letter and its sign as two code points; the single code point in the result
  // was restored afterwards.
  EXPECT_EQ(r.calls, (names{"hi:" + decomposed + "a"}));
  // Input that writes the sign itself stays decomposed.
  EXPECT_EQ(itn_hi(precomposed + decomposed, r.g), decomposed + decomposed + "+hi");
  EXPECT_EQ(itn_hi(decomposed, r.g), decomposed + "+hi");
  // All eight letters, round trip.
  std::string all;
  // The eight letters share the first two bytes, and the third runs from 0x98 for U+0958 to 0x9F
  // for U+095F.
  for (char32_t c = 0x0958; c <= 0x095F; ++c) {
    all += static_cast<char>(0xE0);
    all += static_cast<char>(0xA5);
    all += static_cast<char>(0x98 + (c - 0x0958));
  }
  EXPECT_EQ(itn_hi(all, r.g), all + "+hi");
}

TEST_F(Chains, PipelinesRunEveryPassInOrder) {
  // The text is trimmed once at the start, and each pass then receives what the one before it
  // returned.
  EXPECT_EQ(itn_dispatch(" x ", "ja", r.g), "x+ja1+ja2");
  EXPECT_EQ(r.calls, (names{"ja1:x", "ja2:x+ja1"}));
  EXPECT_EQ(itn_dispatch("y", "zh", r.g), "y+zh");
}

TEST_F(Chains, UnknownCodesSelectEnglish) {
  r.accepts["cardinal/strict"]["one"] = "1";
  r.accepts["tn_cardinal"]["1"] = "one";
  // Codes are compared exactly, so "Fr" does not select French and "EN" works only through the
  // fallback.
  for (const char* code : {"it", "EN", "", "eng", "Fr"}) {
    EXPECT_EQ(itn_dispatch(" one ", code, r.g), "1") << code;
    EXPECT_EQ(tn_dispatch(" 1 ", code, r.g), "one") << code;
    EXPECT_EQ(tn_span(code, "1", r.g), "one") << code;
  }
}

TEST_F(Chains, WrittenToSpokenOrdersAndFallbacks) {
  // The whole-text entry leaves out address, alphanumeric and symbol, which the span entry below
  // does try. It also returns the trimmed text when nothing matches, where the span entry returns
  // nullopt.
  EXPECT_EQ(tn_en("  as is  ", r.g), "as is");
  EXPECT_EQ(r.calls, (names{"tn_whitelist", "tn_math", "tn_roman", "tn_money", "tn_measure", "tn_date", "tn_time",
                            "tn_fraction", "tn_electronic", "tn_range", "tn_telephone", "tn_ordinal", "tn_decimal",
                            "tn_cardinal"}));
  r.calls.clear();
  EXPECT_FALSE(tn_en_span("  as is  ", r.g));
  EXPECT_EQ(r.calls, (names{"tn_whitelist", "tn_math", "tn_roman", "tn_money", "tn_measure", "tn_address",
                            "tn_date", "tn_time", "tn_fraction", "tn_electronic", "tn_range", "tn_telephone",
                            "tn_ordinal", "tn_decimal", "tn_cardinal", "tn_alphanumeric", "tn_symbol"}));
  r.calls.clear();
  // Empty text ends the span entry before the first grammar.
  EXPECT_FALSE(tn_en_span("", r.g));
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(tn_fr(" rien ", r.g), "rien");
  EXPECT_EQ(r.calls, (names{"fr_whitelist", "fr_money", "fr_measure", "fr_date", "fr_time", "fr_electronic",
                            "fr_telephone", "fr_ordinal", "fr_decimal", "fr_cardinal"}));
  r.calls.clear();
  r.accepts["fr_date"][" 1/2 "] = "date";
  EXPECT_EQ(tn_span("fr", " 1/2 ", r.g), "date");  // the span is offered untrimmed
  EXPECT_FALSE(tn_span("fr", "rien", r.g));
  EXPECT_EQ(tn_de(" nichts ", r.g), "nichts");  // empty slots: a copy
}

TEST_F(Chains, RomanPrepassOnlyForEnglishAndTheEmptyCode) {
  NormalizeOptions options;
  // The pass is off in default options, so even English text stays as it is until the option is
  // set.
  EXPECT_EQ(maybe_roman_prepass("XIV", "en", options, r.g), "XIV");
  options.roman_prepass = true;
  EXPECT_EQ(maybe_roman_prepass("XIV", "en", options, r.g), "roman(XIV)");
  EXPECT_EQ(maybe_roman_prepass("XIV", "", options, r.g), "roman(XIV)");
  EXPECT_EQ(maybe_roman_prepass("XIV", "fr", options, r.g), "XIV");
  // The code is compared with case here too, so "EN" gets no pass although dispatch would treat it
  // as English.
  EXPECT_EQ(maybe_roman_prepass("XIV", "EN", options, r.g), "XIV");
}

}  // namespace
}  // namespace textnorm
