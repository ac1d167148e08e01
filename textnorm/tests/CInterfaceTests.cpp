// The C entries: argument checks, option mappings, ownership and contained
// failures.

#include "textnorm/src/custom_rules/custom_rules.h"
#include "textnorm/src/fst/mod/grammars.h"
#include "textnorm/src/lib/c_span.h"
#include "textnorm/src/lib/textnorm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace textnorm {
namespace {

// Strings from the C entries go back through textnorm_free_string. unique_ptr does not call the
// deleter for a null pointer.
struct c_string_free {
  void operator()(char* s) const { textnorm_free_string(s); }
};
using owned = std::unique_ptr<char, c_string_free>;

// Takes ownership of s, copies the text out and releases s on return. A null result becomes
// nullopt, so a comparison with "" fails for null and passes only for a real empty string.
std::optional<std::string> take(char* s) {
  owned o(s);
  if (!o) return std::nullopt;
  return std::string(o.get());
}

// Every string entry with its other arguments fixed.
std::vector<std::pair<std::string, std::function<char*(const char*, const char*)>>> string_entries() {
  // The lambdas share one signature so that a single loop can drive them. Those whose entry has no
  // language parameter ignore the second argument.
  return {
      {"normalize", [](const char* t, const char*) { return textnorm_normalize(t); }},
      {"normalize_lang", [](const char* t, const char* l) { return textnorm_normalize_lang(t, l); }},
      {"normalize_sentence", [](const char* t, const char*) { return textnorm_normalize_sentence(t); }},
      {"normalize_sentence_max_span",
       [](const char* t, const char*) { return textnorm_normalize_sentence_max_span(t, 3); }},
      {"normalize_sentence_lang", [](const char* t, const char* l) { return textnorm_normalize_sentence_lang(t, l); }},
      {"normalize_sentence_lang_max_span",
       [](const char* t, const char* l) { return textnorm_normalize_sentence_lang_max_span(t, l, 3); }},
      {"normalize_sentence_lang_opts",
       [](const char* t, const char* l) { return textnorm_normalize_sentence_lang_opts(t, l, 0, 1); }},
      {"inverse_normalize", [](const char* t, const char*) { return textnorm_inverse_normalize(t); }},
      {"inverse_normalize_opts", [](const char* t, const char*) { return textnorm_inverse_normalize_opts(t, 1, 1); }},
      {"inverse_normalize_sentence", [](const char* t, const char*) { return textnorm_inverse_normalize_sentence(t); }},
      {"inverse_normalize_sentence_opts",
       [](const char* t, const char*) { return textnorm_inverse_normalize_sentence_opts(t, 0, 0, 1); }},
      {"inverse_normalize_sentence_lang",
       [](const char* t, const char* l) { return textnorm_inverse_normalize_sentence_lang(t, l); }},
      {"inverse_normalize_sentence_lang_opts",
       [](const char* t, const char* l) { return textnorm_inverse_normalize_sentence_lang_opts(t, l, 1, 0, 1, 1); }},
      {"fst_normalize", [](const char* t, const char* l) { return textnorm_fst_normalize(t, l); }},
      {"fst_normalize_opts", [](const char* t, const char* l) { return textnorm_fst_normalize_opts(t, l, 1); }},
  };
}

// Custom rules outlive a single test, so they are cleared on both sides of it. A leftover rule
// would upset the rule counts and could rewrite the text of a later test.
class CInterface : public testing::Test {
 protected:
  void SetUp() override { textnorm_clear_rules(); }
  void TearDown() override { textnorm_clear_rules(); }
};

TEST_F(CInterface, VersionIsStatic) {
  EXPECT_STREQ(textnorm_version(), "0.3.4");
  // Both sides are const char*, so this compares addresses: repeated calls must return the same
  // pointer, which the caller does not release.
  EXPECT_EQ(textnorm_version(), textnorm_version());
}

TEST_F(CInterface, NullAndMalformedArgumentsGiveNull) {
  // Five ways to break UTF-8: a byte that never occurs in it, an overlong form after good text, an
  // encoded surrogate, a code point above U+10FFFF, and a sequence cut short at the end.
  const char* bad[] = {"\xFF", "ok\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "cut\xE2\x82"};
  for (const auto& [name, entry] : string_entries()) {
    EXPECT_EQ(entry(nullptr, "en"), nullptr) << name;
    for (const char* b : bad) EXPECT_EQ(entry(b, "en"), nullptr) << name;
    // The same entry must succeed on plain text, which shows that the nulls above come from the
    // argument and not from an entry that fails on everything.
    const auto good = take(entry("fine", "en"));
    EXPECT_EQ(good, "fine") << name;
  }
  // The language argument gets the same checks as the text, here with a text that is valid.
  for (const char* lang : {static_cast<const char*>(nullptr), "\xFF"}) {
    EXPECT_EQ(textnorm_normalize_lang("x", lang), nullptr);
    EXPECT_EQ(textnorm_inverse_normalize_sentence_lang("x", lang), nullptr);
    EXPECT_EQ(textnorm_fst_normalize("x", lang), nullptr);
    EXPECT_EQ(textnorm_fst_normalize_spans("x", lang), nullptr);
  }
  EXPECT_EQ(textnorm_fst_normalize_spans(nullptr, "en"), nullptr);
  EXPECT_EQ(textnorm_fst_normalize_spans("\xFF", "en"), nullptr);
  textnorm_add_rule("\xFF", "x");
  textnorm_add_rule("x", "\xFF");
  textnorm_add_rule(nullptr, "x");
  textnorm_add_rule("x", nullptr);
  // The adding entry gives these calls no result to check, so the count is the evidence that a
  // rule with a null or malformed side was dropped.
  EXPECT_EQ(textnorm_rule_count(), 0u);
  EXPECT_EQ(textnorm_remove_rule(nullptr), 0);
  EXPECT_EQ(textnorm_remove_rule("\xFF"), 0);
  // Releasing null must do nothing; coming back from both calls is the whole check.
  textnorm_free_string(nullptr);
  textnorm_free_spans(nullptr);
}

TEST_F(CInterface, EmptyTextGivesAnEmptyStringFromSentenceEntries) {
  for (const auto& [name, entry] : string_entries()) {
    // The entries without "sentence" in their name are not held to this result.
    if (name.find("sentence") == std::string::npos) continue;
    EXPECT_EQ(take(entry(" \t\n", "en")), "") << name;
    EXPECT_EQ(take(entry("", "fr")), "") << name;
  }
}

TEST_F(CInterface, LanguageCodesOfBothFamilies) {
  // The FST entries answer an unknown code with null and compare case, so EN is unknown. The
  // hand-written entries below fall back to English instead.
  EXPECT_EQ(textnorm_fst_normalize("x", "xx"), nullptr);
  EXPECT_EQ(textnorm_fst_normalize("x", "EN"), nullptr);
  EXPECT_EQ(take(textnorm_fst_normalize("x", "it")), "x");
  EXPECT_EQ(take(textnorm_normalize_lang("  x  ", "xx")), take(textnorm_normalize("  x  ")));
  EXPECT_EQ(take(textnorm_normalize_lang("  x  ", "xx")), "x");
  // Italian has FST grammars only: the hand-written entries read it as
  // English, the FST entries in Italian.
  EXPECT_EQ(take(textnorm_normalize_lang("5 km", "it")), "five kilometers");
  EXPECT_EQ(take(textnorm_inverse_normalize_sentence_lang("five", "it")), "5");
  EXPECT_EQ(take(textnorm_fst_normalize("5 km", "it")), "cinque chilometri");
  // Chinese, Japanese and Hindi have hand-written chains of their own.
  EXPECT_EQ(take(textnorm_normalize_lang("5 km", "zh")), "wu gongli");
  EXPECT_EQ(take(textnorm_normalize_lang("5 km", "ja")), "go kiromeetoru");
  EXPECT_EQ(take(textnorm_normalize_lang("5 km", "hi")), "paanch kilometre");
  // Their FST entries write the native script; the Chinese and Japanese
  // ones join their tokens without a space.
  EXPECT_EQ(take(textnorm_fst_normalize("5km", "zh")), "五公里");
  EXPECT_EQ(take(textnorm_fst_normalize("5km", "ja")), "五キロメートル");
  EXPECT_EQ(take(textnorm_fst_normalize("a b", "ja")), "ab");
  EXPECT_EQ(take(textnorm_fst_normalize("5km", "hi")), "पाँच किलोमीटर");
  // The space between number and unit makes no difference to the Hindi result.
  EXPECT_EQ(take(textnorm_fst_normalize("5 km", "hi")), "पाँच किलोमीटर");
}

TEST_F(CInterface, RulesThroughTheEntries) {
  textnorm_add_rule("Tirlow Studio", "TS");
  // Rules are matched without regard to case, so the second call replaces the first: the count
  // stays at 1 and the later spoken form wins.
  textnorm_add_rule("tirlow studio", "T.S.");
  EXPECT_EQ(textnorm_rule_count(), 1u);
  // Lookup also ignores the spaces around the text.
  EXPECT_EQ(take(textnorm_inverse_normalize(" TIRLOW STUDIO ")), "T.S.");
  // The result is 1 when a rule was removed and 0 when none matched.
  EXPECT_EQ(textnorm_remove_rule("missing"), 0);
  EXPECT_EQ(textnorm_rule_count(), 1u);
  EXPECT_EQ(textnorm_remove_rule("TIRLOW STUDIO"), 1);
  EXPECT_EQ(textnorm_rule_count(), 0u);
  textnorm_add_rule("a", "1");
  textnorm_clear_rules();
  EXPECT_EQ(textnorm_rule_count(), 0u);
}

TEST_F(CInterface, MaxSpanMappingsOfTheInverseEntries) {
  // The rule covers two words, so it can match only where a span may hold at least two tokens. The
  // output therefore tells which limit an entry applied: "say 2w" for a wide one, the unchanged
  // text for a limit of 1.
  textnorm_add_rule("blue words", "2w");
  // Neither word converts alone. 0 means 16 in the option entries; 1 converts one token at a time.
  EXPECT_EQ(take(textnorm_inverse_normalize_sentence_opts("say blue words", 0, 0, 0)), "say 2w");
  EXPECT_EQ(take(textnorm_inverse_normalize_sentence_opts("say blue words", 0, 1, 0)), "say blue words");
  EXPECT_EQ(take(textnorm_inverse_normalize_sentence_lang_opts("say blue words", "en", 0, 0, 0, 0)), "say 2w");
  EXPECT_EQ(take(textnorm_inverse_normalize_sentence_lang_opts("say blue words", "en", 0, 1, 0, 0)),
            "say blue words");
  // Custom rules are not tied to a language: the same rule applies under German here and Spanish
  // below.
  EXPECT_EQ(take(textnorm_inverse_normalize_sentence_lang_opts("say blue words", "de", 0, 0, 0, 0)), "say 2w");
  EXPECT_EQ(take(textnorm_inverse_normalize_sentence_lang("say blue words", "es")), "say 2w");
  EXPECT_EQ(take(textnorm_inverse_normalize_sentence("say blue words")), "say 2w");
  // The one-expression entries never see the rule inside a longer text.
  EXPECT_EQ(take(textnorm_inverse_normalize_opts("say blue words", 0, 0)), "say blue words");
}

TEST_F(CInterface, SpanResultOwnsEverything) {
  TextNormSpans* r = textnorm_fst_normalize_spans("one, two", "en");
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->text, "one, two");
  ASSERT_EQ(r->count, 2u);
  EXPECT_STREQ(r->spans[0].written, "one,");
  EXPECT_STREQ(r->spans[0].class_name, "word");
  // Offsets are counted in the input and the end is exclusive: "one, " takes positions 0 to 4, so
  // "two" runs from 5 to 8.
  EXPECT_EQ(r->spans[1].start, 5u);
  EXPECT_EQ(r->spans[1].end, 8u);
  // One call gives back the record together with its text and spans; the strings in it must not be
  // read or released separately.
  textnorm_free_spans(r);
}

// A null spans pointer with a count of 0 is a valid result, and the release function must cope
// with it. The record comes from malloc to match how it is released.
TEST(CSpans, AResultWithoutSpansIsReleasedWhole) {
  // As the span entry builds it for a text with no spans.
  auto* r = static_cast<TextNormSpans*>(std::malloc(sizeof(TextNormSpans)));
  ASSERT_NE(r, nullptr);
  *r = TextNormSpans{c_string_copy(""), nullptr, 0};
  textnorm_free_spans(r);  // the sanitizer builds report a leak or a bad free
}

TEST(CSpans, ConversionFailsWholeOnANulByte) {
  // The class of a span is either a named_class value or free text. The conversion writes both as
  // a C string, which the two class_name checks below confirm.
  std::vector<NormalizedSpan> spans = {{"a", "b", named_class::cardinal, 0, 1},
                                       {"c", "d", std::string("shout"), 2, 3}};
  auto records = to_c_span(spans);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  EXPECT_STREQ((*records)[0].class_name, "cardinal");
  EXPECT_STREQ((*records)[1].class_name, "shout");
  // After a successful conversion the caller owns the strings in the records.
  release_c_spans(*records);
  // The bad field sits in the second span, so the first one is already convertible when the
  // failure shows up. The result must still be nothing at all, not a shorter list.
  for (int field = 0; field < 3; ++field) {
    auto broken = spans;
    // The explicit length of 3 keeps the NUL byte and the y; without it the string would end after
    // x.
    const std::string with_nul("x\0y", 3);
    if (field == 0) broken[1].written = with_nul;
    if (field == 1) broken[1].spoken = with_nul;
    if (field == 2) broken[1].token_class = with_nul;
    EXPECT_FALSE(to_c_span(broken)) << field;
  }
  // An empty list is a success with no records, which differs from the empty optional of a failed
  // conversion.
  EXPECT_TRUE(to_c_span({})->empty());
}

// Each of these needs a fresh process: the grammar slots are per process.
class FreshProcess : public testing::Test {
 protected:
  // In this style gtest runs the test binary again for the child process instead of only forking.
  // The child then does not inherit grammars that earlier tests have loaded.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Expectations that fail inside the child would not reach the parent, so the outcome travels in
// the exit code: 0 for good, 1 for bad.
TEST_F(FreshProcess, EnglishOnlyUseInflatesOnlyEnglishMembers) {
  EXPECT_EXIT(
      {
        owned r(textnorm_fst_normalize("hello there", "en"));
        bool ok = r != nullptr;
        for (std::size_t i = 0; i < fst::mod::member_count; ++i) {
          const auto m = static_cast<fst::mod::member>(i);
          // The comparison works in both directions: a loaded member of another language fails the
          // test, and so does an English member left unloaded.
          const bool english = fst::mod::member_name(m).substr(0, 3) == "en_";
          ok = ok && fst::mod::is_loaded(m) == english;
        }
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Changes one byte in the middle of the Hindi classifier before anything has loaded it. The
// repeated call checks that the failure lasts, and the span entry must fail in the same way.
// English and German must go on working in that same process.
TEST_F(FreshProcess, ADamagedMemberFailsItsLanguageOnly) {
  EXPECT_EXIT(
      {
        std::string damaged(fst::mod::member_bytes(fst::mod::member::hi_classify));
        damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
        fst::mod::replace_member_bytes_for_testing(fst::mod::member::hi_classify, damaged);
        bool ok = textnorm_fst_normalize("x", "hi") == nullptr && textnorm_fst_normalize("x", "hi") == nullptr &&
                  textnorm_fst_normalize_spans("x", "hi") == nullptr;
        owned en(textnorm_fst_normalize("x", "en"));
        owned de(textnorm_fst_normalize("x", "de"));
        ok = ok && en != nullptr && de != nullptr;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace textnorm
