/*
 * Covers the user's pronunciation lexicon from text to lookup. Each line holds a word and its
 * tokens, where a token is either pinyin with a tone digit or, after '@', raw Bopomofo. Parsing,
 * building from raw entries and loading a file report their faults as KokoroAneError, and the
 * tests compare the full messages. The remaining tests cover longest-match lookup over a list of
 * characters and the merging of two lexicons.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinCustomLexicon.h"
#include "Dezerezizi/tests/support/MandarinDictWriter.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi {
namespace {

using Lexicon = MandarinCustomLexicon;
using Token = Lexicon::Token;

// Both flags are false, so a parsed token equals this one only if it carries neither erhua nor the
// er suffix mark.
Token syllableToken(std::string base, int tone) { return Token::ofSyllable({std::move(base), tone, false, false}); }

// The message of the parse's failure, without the error's own prefix.
std::string lexiconFailure(std::string_view text) {
  try {
    Lexicon::parse(text);
  } catch (const KokoroAneError& error) {
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::inputProcessingFailed);
    // Checked on each failure, so every message case also proves that the description is the
    // prefix plus the message.
    EXPECT_EQ(error.localizedDescription(), "KokoroAne input processing failed: " + error.message());
    return error.message();
  }
  // ADD_FAILURE records the failure and carries on; the fatal FAIL would need a void function.
  ADD_FAILURE() << "parsed: " << text;
  return {};
}

TEST(MandarinCustomLexiconTest, ParsesWordsWithSyllableAndRawTokens) {
  // Besides comments and blank lines, this text separates fields by an ideographic space and by a
  // tab and ends one line with a space. LÜ4 is lowercased and its ü becomes v, giving lv4. The
  // last line is a comment although it looks like an entry, which leaves four words.
  const auto lexicon = Lexicon::parse(
      "# my words\n\n   \n\t\n银行 yin2 hang2\n绿\u3000LÜ4\n你\tNI3 @ㄋㄧ3 \n小孩儿 xiao3 hai2 er5\n# 中 zhong1\n");
  EXPECT_EQ(lexicon.entries().size(), 4u);
  EXPECT_EQ(lexicon.entries().at("银行"), (std::vector<Token>{syllableToken("yin", 2), syllableToken("hang", 2)}));
  EXPECT_EQ(lexicon.entries().at("绿"), std::vector<Token>{syllableToken("lv", 4)});
  EXPECT_EQ(lexicon.entries().at("你"), (std::vector<Token>{syllableToken("ni", 3), Token::ofBopomofo("ㄋㄧ3")}));
  // Counted in characters, not bytes: 小孩儿 is 3.
  EXPECT_EQ(lexicon.maxKeyCharCount(), 3u);
  EXPECT_FALSE(lexicon.isEmpty());

  const auto blank = Lexicon::parse("# only comments\n\n   \n\t\n");
  EXPECT_TRUE(blank.isEmpty());
  EXPECT_EQ(blank.maxKeyCharCount(), 0u);
  EXPECT_EQ(blank, Lexicon::empty());
}

TEST(MandarinCustomLexiconTest, FileFaultsNameTheirLineWordAndToken) {
  const std::pair<const char*, const char*> cases[] = {
      {"# a\n\n你好   \n", "MandarinCustomLexicon: line 3 has no tokens: '你好'"},
      {"\n行 xing2\n\n# x\n行 hang2\n", "MandarinCustomLexicon: duplicate word '行' on line 5"},
      {"字 zǐ4\n", "MandarinCustomLexicon: '字' has invalid pinyin token 'zǐ4' (expected base+tone-digit, e.g. 'zi4')"},
      {"字 zi\n", "MandarinCustomLexicon: '字' has invalid pinyin token 'zi' (expected base+tone-digit, e.g. 'zi4')"},
      {"字 zi6\n", "MandarinCustomLexicon: '字' has invalid pinyin token 'zi6' (expected base+tone-digit, e.g. 'zi4')"},
      {"嗯 ng2\n", "MandarinCustomLexicon: '嗯' token 'ng2' parsed but MandarinBopomofoMap can't encode it"},
      {"你 @\n", "MandarinCustomLexicon: '你' has a bare '@' token"},
      {"你 @ni3\n", "MandarinCustomLexicon: '你' bopomofo token contains char 'n' that is not in the v1.1-zh vocab"},
      {"你 @ㄋㄧ3。\n",
       "MandarinCustomLexicon: '你' bopomofo token contains char '。' that is not in the v1.1-zh vocab"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(lexiconFailure(text), message) << text;
  // Lines are checked before tokens: a later duplicate wins over an earlier bad token.
  EXPECT_EQ(lexiconFailure("字 zi6\n字 zi4\n"), "MandarinCustomLexicon: duplicate word '字' on line 2");
  // Canonically equal spellings are the same word.
  EXPECT_EQ(lexiconFailure("e\u0301 e2\n\u00E9 e2\n"), "MandarinCustomLexicon: duplicate word 'é' on line 2");
  // The byte FF cannot occur in UTF-8. Text passed to parse has no path to name, unlike the
  // message from load.
  EXPECT_EQ(lexiconFailure("字 zi4\xFF\n"), "MandarinCustomLexicon: text is not valid UTF-8");
}

TEST(MandarinCustomLexiconTest, RawEntriesAreCheckedWordByWord) {
  const auto failure = [](const Lexicon::RawEntries& raw) {
    try {
      Lexicon::fromRawEntries(raw);
    } catch (const KokoroAneError& error) {
      return error.message();
    }
    // Spelled as a std::string because both returns of the lambda must deduce the same type.
    return std::string("built");
  };
  EXPECT_EQ(failure({{"", {"a1"}}}), "MandarinCustomLexicon: empty word");
  EXPECT_EQ(failure({{"字", {}}}), "MandarinCustomLexicon: '字' has no tokens");
  // The valid first token shows that the check goes on past it.
  EXPECT_EQ(failure({{"字", {"zi4", ""}}}), "MandarinCustomLexicon: '字' has an empty token");
  EXPECT_EQ(Lexicon::fromRawEntries({{"字", {"ZI4"}}}).entries().at("字"), std::vector<Token>{syllableToken("zi", 4)});
}

TEST(MandarinCustomLexiconTest, CrLfReadsLikeLf) {
  const std::string lf = "# x\n银行 yin2 hang2\n\n行 xing2\n";
  std::string crlf;
  // Both arms must be strings for the conditional to have one type.
  for (const char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(Lexicon::parse(crlf), Lexicon::parse(lf));
  // The two empty CRLF lines still count, and no carriage return ends up in the quoted word.
  EXPECT_EQ(lexiconFailure("\r\n\r\n你好\r\n"), "MandarinCustomLexicon: line 3 has no tokens: '你好'");
}

TEST(MandarinCustomLexiconTest, LoadRequiresUtf8AndNamesThePath) {
  const auto folder = platform::PrivateTempFolder::create("dezerezizi-zh-lexicon-");
  const auto file = folder.path() / "lexicon.txt";
  testing::writeBytes(file, "银行 yin2 hang2\n");
  EXPECT_EQ(Lexicon::load(file), Lexicon::parse("银行 yin2 hang2"));
  // E9 opens a three-byte sequence, but a newline follows it, so the file is not valid UTF-8.
  testing::writeBytes(file, "银行 yin2 \xE9\n");
  try {
    Lexicon::load(file);
    FAIL() << "loaded";
  } catch (const KokoroAneError& error) {
    EXPECT_EQ(error.message(), "MandarinCustomLexicon: file is not valid UTF-8 at " + file.string());
  }
  EXPECT_THROW(Lexicon::load(folder.path() / "missing.txt"), std::exception);
}

TEST(MandarinCustomLexiconTest, LongestMatchTakesTheLongestWordAtThePosition) {
  const auto lexicon = Lexicon::parse("银 yin2\n银行 yin2 hang2\n");
  const std::vector<std::string> text{"银", "行", "家"};
  const auto atZero = lexicon.longestMatch(text, 0);
  ASSERT_TRUE(atZero.has_value());
  // The length counts elements of the text, which tells a caller how far to advance: 银 alone would
  // give 1, 银行 gives 2.
  EXPECT_EQ(atZero->length, 2u);
  EXPECT_EQ(*atZero->tokens, lexicon.entries().at("银行"));
  EXPECT_FALSE(lexicon.longestMatch(text, 2).has_value());
  // Position 3 is one past the last element and yields no match instead of an out-of-range read.
  EXPECT_FALSE(lexicon.longestMatch(text, 3).has_value());
  EXPECT_FALSE(Lexicon::empty().longestMatch(text, 0).has_value());
  // The decomposed é is two code points but one element, so it matches the composed word with
  // length 1.
  const std::vector<std::string_view> decomposed{"e\u0301", "x"};
  EXPECT_EQ(Lexicon::parse("\u00E9 e2").longestMatch(decomposed, 0)->length, 1u);
}

TEST(MandarinCustomLexiconTest, MergingLetsTheOtherLexiconWin) {
  const auto first = Lexicon::parse("行 xing2\n银 yin2\n");
  const auto second = Lexicon::parse("行 hang2\n中国人 zhong1 guo2 ren2\n");
  const auto merged = first.merging(second);
  EXPECT_EQ(merged.entries().at("行"), std::vector<Token>{syllableToken("hang", 2)});
  EXPECT_EQ(merged.entries().at("银"), std::vector<Token>{syllableToken("yin", 2)});
  // The longest word comes from the second lexicon, so the merged count has to grow from 1 to 3; a
  // stale value would hide 中国人 from a lookup bounded by it.
  EXPECT_EQ(merged.maxKeyCharCount(), 3u);
  // The words stand in another order here, so equality doesn't depend on the order of lines.
  EXPECT_EQ(merged, Lexicon::parse("银 yin2\n行 hang2\n中国人 zhong1 guo2 ren2"));
  EXPECT_NE(merged, first);
  EXPECT_EQ(Lexicon(first.entries()), first);
}

}  // namespace
}  // namespace dezerezizi
