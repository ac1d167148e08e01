// The BPE tokenizer of the CTC folders and its CTC wrapper: every load
// error in its order, the merge-rule parsing, the text rules of encoding,
// and the merge passes against the plain reading of the rules (the merge
// list scanned from its start for every pair of every pass).
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "Dezerezizi/Vocabulary/BpeTokenizer.h"
#include "Dezerezizi/Vocabulary/CtcTokenizer.h"
#include "Dezerezizi/tests/Vocabulary/VocabularyTestSupport.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Text/Unicode.h"
#include "platform/foundation/tests/support/ScopedEnv.h"

using namespace dezerezizi;
namespace fs = std::filesystem;
namespace unicode = platform::unicode;

namespace {

// Plain C++ literal, so this is the character itself in UTF-8. plainEncode writes it for a space
// and before marked text, and the random rules use it as a piece.
const std::string mark = "\u2581";

// gtest builds a new fixture for each test, so each test has its own temporary folder and count_
// starts at 0 again. The counter gives each call of folderWith a folder of its own (t0, t1, ...),
// so one test can load several tokenizers without overwriting a file.
class BpeTokenizerFiles : public ::testing::Test {
 protected:
  // A folder holding `text` as its tokenizer.json.
  fs::path folderWith(const std::string& text) {
    const fs::path folder = temp_.path() / ("t" + std::to_string(count_++));
    fs::create_directories(folder);
    // Binary mode keeps the bytes as given. The stream is a temporary that closes at the end of
    // this statement, so the file is complete on disk before the caller loads it.
    std::ofstream(folder / "tokenizer.json", std::ios::binary) << text;
    return folder;
  }
  // vocab as JSON object text, merges as a JSON array text.
  fs::path tokenizer(const std::string& vocab, const std::string& merges, const std::string& extra = "") {
    // extra goes in after the brace that closes the model object, so it adds top-level keys and
    // has to begin with a comma, as in `, "added_tokens": [...]`.
    return folderWith(R"({"model": {"type": "BPE", "vocab": )" + vocab + R"(, "merges": )" + merges + "}" + extra + "}");
  }
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("bpe-tokenizer-");
  int count_ = 0;
};

// The rows run from the root of the JSON inwards, and rows with more than one fault pin the order.
// A type of "WordPiece" with no vocab and a number for merges is reported as an unsupported type,
// so the type is judged before the other two fields. A field of the wrong shape counts as missing,
// and one bad element is enough: ["a b", 3] loses the whole merges field.
TEST_F(BpeTokenizerFiles, LoadErrorsComeInTheOrderOfTheChecks) {
  using Kind = BpeTokenizer::Error::Kind;
  struct Case {
    const char* name;
    std::string text;
    Kind kind;
    std::string message;
  };
  // A key and its value without outer braces, to be spliced into the model object of the merges
  // rows. It is valid, so those rows get past the vocab check.
  const std::string vocab = R"("vocab": {"a": 0})";
  const Case cases[] = {
      {"array root", "[1, 2]", Kind::invalidJSON, "Invalid JSON: Root is not a dictionary"},
      {"string root", "\"BPE\"", Kind::invalidJSON, "Invalid JSON: Root is not a dictionary"},
      {"no model", "{}", Kind::missingField, "Missing required field: model"},
      {"model not an object", R"({"model": "BPE"})", Kind::missingField, "Missing required field: model"},
      {"no type", R"({"model": {}})", Kind::missingField, "Missing required field: model.type"},
      {"type not a string", R"({"model": {"type": 1}})", Kind::missingField, "Missing required field: model.type"},
      {"lower-case type", R"({"model": {"type": "bpe"}})", Kind::unsupportedTokenizerType,
       "Unsupported tokenizer type: bpe. Only 'BPE' is supported."},
      {"another type before a missing vocab", R"({"model": {"type": "WordPiece", "merges": 3}})",
       Kind::unsupportedTokenizerType, "Unsupported tokenizer type: WordPiece. Only 'BPE' is supported."},
      {"no vocab", R"({"model": {"type": "BPE", "merges": []}})", Kind::missingField,
       "Missing required field: model.vocab"},
      {"a vocab id that is text", R"({"model": {"type": "BPE", "vocab": {"a": "0"}, "merges": []}})",
       Kind::missingField, "Missing required field: model.vocab"},
      {"a fractional vocab id", R"({"model": {"type": "BPE", "vocab": {"a": 1.5}, "merges": []}})",
       Kind::missingField, "Missing required field: model.vocab"},
      {"no merges", R"({"model": {"type": "BPE", )" + vocab + "}}", Kind::missingField,
       "Missing required field: model.merges"},
      {"merges as pairs", R"({"model": {"type": "BPE", )" + vocab + R"(, "merges": [["a", "b"]]}})",
       Kind::missingField, "Missing required field: model.merges"},
      {"a merge that is a number", R"({"model": {"type": "BPE", )" + vocab + R"(, "merges": ["a b", 3]}})",
       Kind::missingField, "Missing required field: model.merges"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      BpeTokenizer::load(folderWith(c.text));
      // Reached only when load returns. The failure is not fatal, so the remaining rows still run;
      // an exception of another type leaves the loop and fails the test through gtest.
      ADD_FAILURE() << "loaded";
    } catch (const BpeTokenizer::Error& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST_F(BpeTokenizerFiles, MissingUnreadableAndMalformedFiles) {
  const fs::path empty = temp_.path() / "empty";
  fs::create_directories(empty);
  try {
    BpeTokenizer::load(empty);
    ADD_FAILURE();
  } catch (const BpeTokenizer::Error& error) {
    EXPECT_EQ(error.kind(), BpeTokenizer::Error::Kind::fileNotFound);
    EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + (empty / "tokenizer.json").string());
    EXPECT_EQ(error.url(), empty / "tokenizer.json");
  }
  // Read and parse errors come through as they are.
  EXPECT_THROW(BpeTokenizer::load(folderWith(R"({"model": )")), platform::json::DecodingError);
  // A directory takes the place of the file: the path exists but can't be read as text, which has
  // to surface as a PlatformError and not as fileNotFound.
  const fs::path folder = temp_.path() / "folder-named-tokenizer";
  fs::create_directories(folder / "tokenizer.json");
  EXPECT_THROW(BpeTokenizer::load(folder), platform::PlatformError);
}

// Leading spaces are skipped, then the first space is the cut and the remainder is the right part,
// unchanged. So "a  b" gives "a" and " b", and "a b c" gives "a" and "b c". A rule with nothing on
// one side gives no value.
TEST(BpeTokenizer, MergeRulesAreCutAtTheFirstSpaceAfterTheLeftPart) {
  using Parts = std::optional<std::pair<std::string, std::string>>;
  const std::pair<const char*, Parts> cases[] = {
      {"a b", Parts{{"a", "b"}}},
      {"a  b", Parts{{"a", " b"}}},
      {" a b", Parts{{"a", "b"}}},
      {"   a b", Parts{{"a", "b"}}},
      {"a b c", Parts{{"a", "b c"}}},
      {"\u2581 t", Parts{{"\u2581", "t"}}},
      {"ab", std::nullopt},
      {"a ", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [rule, parts] : cases) EXPECT_EQ(BpeTokenizer::parseMergeRule(rule), parts) << "'" << rule << "'";
}

TEST_F(BpeTokenizerFiles, OnlyKeptRulesTakeARankAndPartsAreCanonical) {
  // The skipped rule takes no rank; NFD parts and keys are stored in NFC.
  const auto bpe = BpeTokenizer::load(tokenizer(R"({"e\u0301": 4, "x": 5})", R"(["ab", "a b", "a ", "e\u0301 x"])"));
  EXPECT_EQ(bpe.merges(), (std::vector<std::pair<std::string, std::string>>{{"a", "b"}, {"\u00e9", "x"}}));
  EXPECT_EQ(bpe.vocab(), (std::map<std::string, std::int64_t>{{"\u00e9", 4}, {"x", 5}}));
  EXPECT_TRUE(bpe.addedTokens().empty());
}

TEST_F(BpeTokenizerFiles, TheFirstRuleOfAPairDecidesItsRank) {
  // (b, c) comes first and again after (a, b): "abc" merges b and c first.
  const auto bpe = BpeTokenizer::load(
      tokenizer(R"({"a": 1, "b": 2, "c": 3, "ab": 4, "bc": 5, "abc": 6})", R"(["b c", "a b", "b c"])"));
  // "abc" starts as a, b, c. The pair (b, c) has rank 0 and (a, b) rank 1, so the first pass gives
  // a, bc, which is 1, 5; no rule joins those two, so id 6 is not reached. Were the last duplicate
  // to count, (a, b) would go first and give 4, 3.
  EXPECT_EQ(bpe.encode("abc", false), (std::vector<std::int64_t>{1, 5}));
  EXPECT_EQ(bpe.encode("abab", false), (std::vector<std::int64_t>{4, 4}));
}

TEST_F(BpeTokenizerFiles, AddedTokensTakeObjectsWithContentAndId) {
  const std::string added = R"(, "added_tokens": [{"id": 7, "content": "<unk>"}, {"content": "x"}, {"id": 3},
      "loose", {"id": 1, "content": 2}, {"id": 9, "content": "<unk>"}, {"id": 4, "content": "n\u0303"}])";
  const auto bpe = BpeTokenizer::load(tokenizer("{}", "[]", added));
  // "<unk>" appears twice and the later id, 9, replaces 7. The entries without an id, without
  // content, with a number as content, and the bare string are passed over without an error.
  EXPECT_EQ(bpe.addedTokens(), (std::map<std::string, std::int64_t>{{"<unk>", 9}, {"\u00f1", 4}}));
  // An added_tokens value that is not an array is treated as if it were absent, unlike a misshapen
  // vocab or merges, which stops the load.
  for (const char* other : {R"(, "added_tokens": {"id": 1, "content": "a"})", R"(, "added_tokens": null)"}) {
    EXPECT_TRUE(BpeTokenizer::load(tokenizer("{}", "[]", other)).addedTokens().empty()) << other;
  }
}

// A small tokenizer: characters, a few merges, an unknown token.
class SmallTokenizer : public BpeTokenizerFiles {
 protected:
  // The optional lets the fixture be constructed before there is a tokenizer. SetUp fills it
  // before the test body runs, so tests may dereference it unchecked.
  void SetUp() override {
    bpe_ = BpeTokenizer::load(tokenizer(
        R"({"<unk>": 0, "\u2581": 1, "a": 2, "b": 3, "c": 4, "ab": 5, "\u2581ab": 6, "\u2581c": 7, "\t": 8,
            "f": 9, "i": 10, "i\u0307": 11, "\u00e9": 12, "\u00e9c": 13})",
        R"(["a b", "\u2581 ab", "\u2581 c", "e\u0301 c"])"));
  }
  std::optional<BpeTokenizer> bpe_;
};

TEST_F(SmallTokenizer, TextRulesOfEncoding) {
  struct Case {
    const char* name;
    std::string text;
    bool leading;
    std::vector<std::int64_t> ids;
  };
  const Case cases[] = {
      {"empty", "", false, {}},
      {"empty with the mark", "", true, {1}},
      {"merged", "ab", true, {6}},
      {"without the mark", "ab", false, {5}},
      {"upper case", "AB", true, {6}},
      {"full width", "\uFF21\uFF42", true, {6}},
      {"two spaces keep two marks", "ab  c", false, {5, 1, 7}},
      {"every non-overlapping pair in one pass", "ababab", false, {5, 5, 5}},
      {"a tab stays a tab", "a\tb", false, {2, 8, 3}},
      {"a line break is no mark", "a\nb", false, {2, 0, 3}},
      {"compatibility forms come apart", "\uFB01", false, {9, 10}},
      {"capital dotted I: small i and the dot as one character", "\u0130", false, {11}},
      {"canonically equal texts", "e\u0301c", false, {13}},
      {"precomposed", "\u00e9c", false, {13}},
      {"unknown characters", "zq", false, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(bpe_->encode(c.text, c.leading), c.ids) << c.name;
}

TEST_F(BpeTokenizerFiles, UnknownPiecesFallBackToUnkThenZero) {
  const std::string vocab = R"({"a": 3, "\u2581": 4})";
  EXPECT_EQ(BpeTokenizer::load(tokenizer(vocab, "[]")).encode("az", false), (std::vector<std::int64_t>{3, 0}));
  EXPECT_EQ(BpeTokenizer::load(tokenizer(R"({"a": 3, "<unk>": 6})", "[]")).encode("az", false),
            (std::vector<std::int64_t>{3, 6}));
  // An added "<unk>" wins over the vocabulary's, and an added token wins
  // over the vocabulary for its own piece only: it is not cut out first.
  const auto bpe = BpeTokenizer::load(tokenizer(R"({"a": 3, "b": 5, "ab": 7, "<unk>": 6})", R"(["a b"])",
                                                R"(, "added_tokens": [{"id": 1, "content": "<unk>"},
                                                    {"id": 9, "content": "ab"}, {"id": 8, "content": "zab"}])"));
  // z, a, b becomes z, ab. z has no id and takes the added "<unk>", 1, rather than the
  // vocabulary's 6; ab takes the added 9 rather than 7. The added "zab" is not used because no
  // rule builds that piece.
  EXPECT_EQ(bpe.encode("zab", false), (std::vector<std::int64_t>{1, 9}));
  // Without any "<unk>" the empty text with the mark is the mark's id, or 0.
  EXPECT_EQ(BpeTokenizer::load(tokenizer(vocab, "[]")).encode("", true), (std::vector<std::int64_t>{4}));
  EXPECT_EQ(BpeTokenizer::load(tokenizer(R"({"a": 3})", "[]")).encode("", true), (std::vector<std::int64_t>{0}));
}

// --- Against the plain reading of the rules ---------------------------------------

// The encoding as the rules read: every pair of every pass looked up from
// the start of the merge list.
std::vector<std::int64_t> plainEncode(const BpeTokenizer& bpe, const std::string& text, bool leading) {
  // Spaces are replaced after NFKC, so a character that NFKC turns into a space, such as the
  // no-break space, becomes a mark too.
  std::string prepared = unicode::normalizeNfkc(unicode::toLower(text));
  std::string marked = leading ? mark : "";
  // Going byte by byte is sound in UTF-8, where the byte of a space does not occur inside a longer
  // character.
  for (const char c : prepared) marked += c == ' ' ? mark : std::string(1, c);
  // Merging starts from grapheme clusters, not code points: e followed by U+0301 is one symbol,
  // and a lone U+0301 in the text attaches to the symbol before it.
  std::vector<std::string> symbols = unicode::graphemeClusters(marked);
  // Symbols keep the spelling of the text while merges() holds NFC, so both sides are normalized
  // before they are compared.
  const auto same = [](const std::string& a, const std::string& b) {
    return unicode::normalizeNfc(a) == unicode::normalizeNfc(b);
  };
  while (symbols.size() >= 2) {
    // The maximum serves both as the first bound of the search and as the sign that no rule
    // matched.
    std::size_t bestRank = std::numeric_limits<std::size_t>::max();
    std::pair<std::string, std::string> best;
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
      // The bound rank < bestRank lets a later pair win only with a strictly lower rank, and
      // stopping at the first match gives a repeated rule its earliest rank.
      for (std::size_t rank = 0; rank < bpe.merges().size() && rank < bestRank; ++rank) {
        if (same(bpe.merges()[rank].first, symbols[i]) && same(bpe.merges()[rank].second, symbols[i + 1])) {
          bestRank = rank;
          best = {symbols[i], symbols[i + 1]};
          break;
        }
      }
    }
    // The loop is sure to end: a pass either finds no rule and stops here, or joins at least one
    // pair and leaves fewer symbols.
    if (bestRank == std::numeric_limits<std::size_t>::max()) break;
    std::vector<std::string> next;
    // One pass joins the chosen pair wherever it occurs, from left to right. Stepping over both
    // symbols keeps them from being used twice: with a rule (a, a), the symbols a, a, a become aa,
    // a.
    for (std::size_t i = 0; i < symbols.size();) {
      if (i + 1 < symbols.size() && same(symbols[i], best.first) && same(symbols[i + 1], best.second)) {
        next.push_back(symbols[i] + symbols[i + 1]);
        i += 2;
      } else {
        next.push_back(symbols[i++]);
      }
    }
    symbols = std::move(next);
  }
  std::vector<std::int64_t> ids;
  for (const auto& symbol : symbols) {
    // The keys of both maps are in NFC, so a decomposed symbol would miss its id without this. The
    // lookup order is added token, vocabulary, added "<unk>", vocabulary "<unk>", then 0.
    const std::string key = unicode::normalizeNfc(symbol);
    if (auto a = bpe.addedTokens().find(key); a != bpe.addedTokens().end()) {
      ids.push_back(a->second);
    } else if (auto v = bpe.vocab().find(key); v != bpe.vocab().end()) {
      ids.push_back(v->second);
    } else if (auto ua = bpe.addedTokens().find("<unk>"); ua != bpe.addedTokens().end()) {
      ids.push_back(ua->second);
    } else if (auto uv = bpe.vocab().find("<unk>"); uv != bpe.vocab().end()) {
      ids.push_back(uv->second);
    } else {
      ids.push_back(0);
    }
  }
  return ids;
}

std::string jsonString(const std::string& text) { return platform::json::dump(platform::json::Value(text)); }

TEST_F(BpeTokenizerFiles, MergePassesEqualThePlainReadingOfTheRules) {
  // Pieces over a small alphabet with a decomposed letter among them;
  // random rules (repeated pairs included) and random texts.
  const std::vector<std::string> letters = {"a", "b", "c", "\u00e9", "e\u0301", "\u0301", "B", " ", "\u2581"};
  // The fixed start makes each run draw the same rules and texts, so a failure can be repeated.
  std::uint32_t state = 99;
  // Gives 0 to n - 1, so n must not be 0. The shift drops the low eight bits, which repeat after
  // short periods in a generator of this kind.
  const auto below = [&](std::uint32_t n) { return ((state = state * 1664525u + 1013904223u) >> 8) % n; };
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<std::string> pieces = {"a", "b", "c", "\u00e9", mark};
    std::string merges = "[";
    // Half the parts from the first few pieces, so that pairs repeat.
    const auto part = [&] {
      // At first there are five pieces, so a draw of 5 wraps to index 0; once a rule has been
      // added, index 5 is the first joined piece.
      return pieces[below(2) ? below(6) % pieces.size() : below(static_cast<std::uint32_t>(pieces.size()))];
    };
    for (int r = 0; r < 25; ++r) {
      // Separate statements fix the order of the two draws. Inside one expression the order could
      // differ between compilers, and the fixed start would no longer give the same rules
      // everywhere.
      const std::string left = part();
      const std::string right = part();
      merges += (r ? ", " : "") + jsonString(left + " " + right);
      // Joined pieces go back into the pool, so later rules can build on earlier ones and merging
      // takes several passes.
      pieces.push_back(left + right);
    }
    merges += "]";
    std::string vocab = "{";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (below(4) == 0) continue;  // some pieces have no id
      // Ids start at 10, which keeps them apart from 3 for "<unk>" and from the final fallback, 0.
      // A size above 1 means that something already follows the opening brace, so a comma is
      // needed.
      vocab += (vocab.size() > 1 ? ", " : "") + jsonString(pieces[i]) + ": " + std::to_string(i + 10);
    }
    if (below(2)) vocab += std::string(vocab.size() > 1 ? ", " : "") + "\"<unk>\": 3";
    vocab += "}";
    const auto bpe = BpeTokenizer::load(tokenizer(vocab, merges));
    for (int t = 0; t < 25; ++t) {
      std::string text;
      // 0 to 10 letters, so empty texts are tried as well.
      const std::uint32_t length = below(11);
      for (std::uint32_t i = 0; i < length; ++i) text += letters[below(static_cast<std::uint32_t>(letters.size()))];
      for (const bool leading : {true, false}) {
        SCOPED_TRACE(merges + " / " + vocab + " / '" + text + "'");
        // plainEncode takes the merges and ids from the loaded tokenizer, so this compares
        // encoding alone. A piece that was written to the vocabulary twice has whichever id load
        // kept, on both sides.
        EXPECT_EQ(bpe.encode(text, leading), plainEncode(bpe, text, leading));
      }
    }
  }
}

// --- The CTC wrapper ----------------------------------------------------------------

TEST_F(BpeTokenizerFiles, CtcTokenizerReportsAMissingFileApartFromOtherFailures) {
  const fs::path empty = temp_.path() / "no-tokenizer";
  fs::create_directories(empty);
  try {
    CtcTokenizer::load(empty);
    ADD_FAILURE();
  } catch (const CtcTokenizer::Error& error) {
    EXPECT_EQ(error.kind(), CtcTokenizer::Error::Kind::tokenizerNotFound);
    EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + (empty / "tokenizer.json").string());
  }
  // An empty message means that the text is not compared: "[" fails in the JSON parser, whose
  // wording is not fixed here. The kind and the presence of an underlying error are checked for
  // all three.
  const std::pair<std::string, std::string> failures[] = {
      {R"({"merges": []})", "Failed to initialize BPE tokenizer: Missing required field: model"},
      {R"({"model": {"type": "bpe"}})",
       "Failed to initialize BPE tokenizer: Unsupported tokenizer type: bpe. Only 'BPE' is supported."},
      {"[", ""},
  };
  for (const auto& [text, message] : failures) {
    try {
      CtcTokenizer::load(folderWith(text));
      ADD_FAILURE() << text;
    } catch (const CtcTokenizer::Error& error) {
      EXPECT_EQ(error.kind(), CtcTokenizer::Error::Kind::initializationFailed) << text;
      if (!message.empty()) {
        EXPECT_EQ(std::string(error.what()), message);
      }
      EXPECT_TRUE(error.underlying());
    }
  }
  // The other two texts.
  EXPECT_EQ(std::string(CtcTokenizer::Error::missingFile("vocab.json", "/models/x").what()),
            "Missing required file 'vocab.json' in /models/x");
  EXPECT_EQ(std::string(CtcTokenizer::Error::applicationSupportNotFound().what()),
            "Application Support directory not found");
}

TEST_F(BpeTokenizerFiles, EncodeVariantsGivesTheUnmarkedFormOnlyWhenItDiffers) {
  // "q" and the mark followed by q share id 9 on purpose: the two forms of "q" then encode alike
  // and one is left out. "a" has no rule with the mark, so its forms are 1, 2 and 2. For the empty
  // text the unmarked form is an empty list, which still counts as different.
  const CtcTokenizer ctc = CtcTokenizer::load(tokenizer(R"({"\u2581": 1, "q": 9, "\u2581q": 9, "a": 2})", R"(["\u2581 q"])"));
  EXPECT_EQ(ctc.encodeVariants(""), (std::vector<std::vector<std::int64_t>>{{1}, {}}));
  EXPECT_EQ(ctc.encodeVariants("a"), (std::vector<std::vector<std::int64_t>>{{1, 2}, {2}}));
  EXPECT_EQ(ctc.encodeVariants("q"), (std::vector<std::vector<std::int64_t>>{{9}}));
  EXPECT_EQ(ctc.encode("a"), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(ctc.encodeWithoutLeadingSpace("a"), (std::vector<std::int64_t>{2}));
}

TEST(CtcTokenizer, TheDefaultFolderIsThe110MModelsFolder) {
  // Has to be set before the two calls below, since the default folder is expected under
  // XDG_DATA_HOME; it is a named object so that it lasts to the end of the test.
  platform::test::ScopedEnv data("XDG_DATA_HOME", dezerezizi::testing::toneDataHome().c_str());
  EXPECT_EQ(CtcTokenizer::defaultModelDirectory(),
            dezerezizi::testing::toneDataHome() / "Dezerezizi" / "Models" / "parakeet-ctc-110m-coreml");
  const CtcTokenizer tokenizer = CtcTokenizer::loadDefault();
  // The tone packs' names come out as their three pieces.
  for (const auto& term : dezerezizi::testing::ctcTones().terms) EXPECT_EQ(dezerezizi::testing::toneSymbols(tokenizer, term).size(), 3u) << term;
  // Two names are also pinned to their exact ids, because the count of three above would not
  // notice wrong or reordered pieces.
  EXPECT_EQ(dezerezizi::testing::toneSymbols(tokenizer, "Zoviva"), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(dezerezizi::testing::toneSymbols(tokenizer, "NYSTOWEL"), (std::vector<int>{22, 23, 24}));
}

}  // namespace
