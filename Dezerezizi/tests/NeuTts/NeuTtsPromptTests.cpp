// The NeuTts prompt: how reference and text are joined per emotion, the
// text normalisation, the prefill window, the special-token lookups and
// their order, the way back to codes, and the speaker reference files.
#include <gtest/gtest.h>

#include "Dezerezizi/NeuTts/NeuTtsPrompt.h"
#include "Dezerezizi/tests/NeuTts/NeuTtsEngineDoubles.h"
#include "platform/foundation/Errors/PlatformError.h"

namespace dezerezizi {
namespace {

namespace Prompt = NeuTtsPrompt;
using Ids = std::vector<std::int64_t>;
namespace nt = neuttstest;

// Appends the parts in order, so {1, 2} and {3} give 1, 2, 3; empty parts add nothing.
Ids joined(std::initializer_list<Ids> parts) {
  Ids out;
  for (const Ids& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

class NeuTtsPromptTest : public ::testing::Test {
 protected:
  // Writes a tokenizer.json that lacks the given tokens and reads it back through the real
  // tokenizer. The running number gives each call its own file, so one tokenizer's file is not
  // overwritten by the next.
  NeuTtsBpeTokenizer tokenizerWithout(const std::set<std::string>& leaveOut) const {
    const auto file = temp_.path() / ("tokenizer-" + std::to_string(files_++) + ".json");
    testing::writeTextFile(file, testing::tokenizerJson(neuttstest::neuTtsTestTokenizer(leaveOut)).dump());
    return NeuTtsBpeTokenizer(file);
  }
  // The expected prompt: prompt start, text ids, prompt end, speech start, then one speech token
  // per reference code. It is put together from the test ids without calling build, which makes it
  // an independent check.
  Ids framed(const Ids& text, const Ids& codes) const {
    Ids out =
        joined({{neuttstest::textPromptStart}, text, {neuttstest::textPromptEnd, neuttstest::speechGenerationStart}});
    for (const std::int64_t code : codes) out.push_back(nt::speech(code));
    return out;
  }

  // Declared before the tokenizer on purpose: members are initialised in order, and the
  // tokenizer's initialiser writes into this folder and uses the counter.
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("neutts-prompt-");
  // Mutable because tokenizerWithout is const and still has to count its files.
  mutable int files_ = 0;
  const NeuTtsBpeTokenizer tokenizer = tokenizerWithout({});
};

TEST_F(NeuTtsPromptTest, NeutralJoinsWithOneSpaceAndOtherEmotionsPutTheirTagBetween) {
  // Both ends of the code range, 0 and 65535, are included, and the order is not sorted, so a
  // reordering would show.
  const Ids codes = {7, 0, 65535};
  // The reference text comes first. For neutral, the two texts are joined with a space and encoded
  // as one string, not as two separate pieces.
  EXPECT_EQ(Prompt::build(tokenizer, "Hello there.", codes, "I am here.", "neutral"),
            framed(tokenizer.encode("I am here. Hello there."), codes));
  const std::vector<std::pair<std::string, std::int64_t>> tags = {
      {"angry", 361}, {"disgusted", 362}, {"fearful", 363}, {"happy", 364}, {"sad", 365}, {"surprised", 366}};
  for (const auto& [emotion, tag] : tags) {
    // A lambda may not capture a structured binding under clang.
    const std::string& name = emotion;
    // The shift by 'A' - 'a' holds for the letters a to z, which is all these names contain: happy
    // becomes <|HAPPY|>.
    EXPECT_EQ(
        Prompt::emotionTag(emotion), "<|" + [&] {
          std::string upper = name;
          for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
          return upper;
        }() + "|>");
    // With a tag the two texts are encoded separately, and no space is added on either side of the
    // tag.
    EXPECT_EQ(Prompt::build(tokenizer, "Hello there.", codes, "I am here.", emotion),
              framed(joined({tokenizer.encode("I am here."), {tag}, tokenizer.encode("Hello there.")}), codes))
        << emotion;
  }
  // No reference codes: the prompt ends with the speech-start token.
  EXPECT_EQ(Prompt::build(tokenizer, "Hi.", {}, "So.", "sad").back(), neuttstest::speechGenerationStart);
}

TEST_F(NeuTtsPromptTest, EmotionsAreMatchedExactly) {
  // Wrong case, a trailing space, an empty string and an unlisted word: emotions are neither
  // trimmed nor case-folded, and there is no fallback to neutral.
  for (const std::string emotion : {"HAPPY", "Happy", "happy ", "", "calm"}) {
    try {
      Prompt::build(tokenizer, "Hi.", {}, "So.", emotion);
      ADD_FAILURE() << emotion;
    } catch (const Prompt::PromptError& error) {
      EXPECT_EQ(error.kind(), Prompt::PromptError::Kind::unknownEmotion);
      // The choices are listed alphabetically and include neutral, although it has no tag of its
      // own.
      EXPECT_EQ(error.localizedDescription(), "Unknown emotion '" + emotion +
                                                  "'. Available: angry, disgusted, fearful, happy, neutral, sad, "
                                                  "surprised");
    }
  }
  EXPECT_EQ(Prompt::PromptError::unknownSpeaker("Amber").localizedDescription(),
            "Unknown speaker 'Amber'. Available: amber, basil, coral, dune");
}

TEST_F(NeuTtsPromptTest, CurlyQuotesBecomeStraightAndCompatibilityFormsFold) {
  struct Case {
    std::string text;
    std::string normalized;
  };
  // The curly quotes need a replacement of their own, since Unicode compatibility folding leaves
  // them alone. The other rows are the work of that folding, which also joins a letter and its
  // combining accent.
  const std::vector<Case> cases = {
      {"don\u2019t \u2018go\u2019", "don't 'go'"},
      {"\u201Cquoted\u201D", "\"quoted\""},
      {"\uFF28\uFF45\uFF4C\uFF4C\uFF4F\uFF01", "Hello!"},  // full-width letters
      {"\uFB01ne \u2460", "fine 1"},                       // ligature, circled digit
      {"cafe\u0301", "caf\u00e9"},                         // composed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Prompt::normalizeText(c.text), c.normalized) << c.text;
    EXPECT_EQ(Prompt::build(tokenizer, c.text, {}, "So\u2019s", "happy"),
              Prompt::build(tokenizer, c.normalized, {}, "So's", "happy"))
        << c.text;
  }
}

TEST_F(NeuTtsPromptTest, The768TokenWindowHoldsAndOneMoreIsRefused) {
  // The length without reference codes. As each code adds exactly one token, the rest of the
  // window can be filled to the token.
  const std::size_t bare = Prompt::build(tokenizer, "Hi.", {}, "So.", "neutral").size();
  // Parentheses matter here: they make 768 - bare copies of code 1, where braces would make a list
  // of two numbers. If bare were 20, this would hold 748 codes.
  const Ids fits(768 - bare, 1);
  EXPECT_EQ(Prompt::build(tokenizer, "Hi.", fits, "So.", "neutral").size(), 768u);
  const Ids over(769 - bare, 1);
  try {
    Prompt::build(tokenizer, "Hi.", over, "So.", "neutral");
    FAIL() << "built";
  } catch (const Prompt::PromptError& error) {
    EXPECT_EQ(error.kind(), Prompt::PromptError::Kind::promptTooLong);
    // The error reports the length actually reached next to the limit. The limit is inclusive: 768
    // tokens pass and 769 do not.
    EXPECT_EQ(error.length(), 769);
    EXPECT_EQ(error.limit(), 768);
    EXPECT_EQ(error.localizedDescription(), "Prompt is 769 tokens; prefill window is 768. Use shorter text.");
  }
}

TEST_F(NeuTtsPromptTest, SpecialTokensAreLookedUpInTheirOrder) {
  // Each tokenizer lacks one token and every one looked up after it, so the
  // error names the first in the order.
  const std::vector<std::string> order = {"<|HAPPY|>", "<|speech_0|>", "<|TEXT_PROMPT_START|>", "<|TEXT_PROMPT_END|>",
                                          "<|SPEECH_GENERATION_START|>"};
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Round 0 lacks all five tokens and must name <|HAPPY|>; round 4 lacks only the last and must
    // name <|SPEECH_GENERATION_START|>.
    const NeuTtsBpeTokenizer lacking = tokenizerWithout(std::set<std::string>(order.begin() + i, order.end()));
    try {
      Prompt::build(lacking, "Hi.", Ids{1}, "So.", "happy");
      ADD_FAILURE() << order[i];
    } catch (const Prompt::PromptError& error) {
      EXPECT_EQ(error.kind(), Prompt::PromptError::Kind::missingSpecialToken);
      EXPECT_EQ(error.text(), order[i]);
      EXPECT_EQ(error.localizedDescription(), "Special token " + order[i] + " missing from tokenizer vocabulary");
    }
  }
  // Neutral needs no tag.
  const NeuTtsBpeTokenizer noTags = tokenizerWithout({"<|HAPPY|>"});
  // Without a tag to insert, the missing <|HAPPY|> goes unnoticed and the prompt has its usual
  // length.
  EXPECT_EQ(Prompt::build(noTags, "Hi.", {}, "So.", "neutral").size(),
            Prompt::build(tokenizer, "Hi.", {}, "So.", "neutral").size());
}

TEST_F(NeuTtsPromptTest, AddedTokensAreLookedUpBeforeTheVocabulary) {
  // <|TEXT_PROMPT_END|> ends up in the vocabulary alone, while <|speech_0|> is in both places
  // under different ids, so the two lookups below tell fallback and precedence apart.
  auto layout = neuttstest::neuTtsTestTokenizer({"<|TEXT_PROMPT_END|>"});
  layout.vocab.emplace_back("<|TEXT_PROMPT_END|>", 9000);
  layout.vocab.emplace_back("<|speech_0|>", 9001);
  const auto file = temp_.path() / "both.json";
  testing::writeTextFile(file, testing::tokenizerJson(layout).dump());
  const NeuTtsBpeTokenizer both(file);
  EXPECT_EQ(Prompt::tokenId("<|TEXT_PROMPT_END|>", both), 9000);
  EXPECT_EQ(Prompt::tokenId("<|speech_0|>", both), nt::speech0);
  // Listed in neither place, so it fails: a speech token's id is not worked out from that of
  // <|speech_0|>.
  EXPECT_THROW(Prompt::tokenId("<|speech_1|>", both), Prompt::PromptError);
}

TEST_F(NeuTtsPromptTest, SpeechCodesKeepTheSpeechTokensBeforeTheStop) {
  // Besides three valid codes this holds a text token, the id just past the last code and the id
  // just before the first. Those must be dropped, not clamped, and the remaining codes keep their
  // order.
  const Ids generated = {nt::speech(5),   42, nt::speech(65535), nt::speech(65536), nt::speech0 - 1, nt::speech(0),
                         neuttstest::stop};
  EXPECT_EQ(Prompt::speechCodes(tokenizer, generated), (Ids{5, 65535, 0}));
  EXPECT_EQ(Prompt::speechCodes(tokenizer, {}), Ids{});
  // The id of <|speech_0|> is the base subtracted from the generated ids, so without it no code
  // can be recovered.
  EXPECT_THROW(Prompt::speechCodes(tokenizerWithout({"<|speech_0|>"}), generated), Prompt::PromptError);
}

TEST_F(NeuTtsPromptTest, SpeakerReferencesReadCodesAndText) {
  using Reference = Prompt::SpeakerReference;
  // Unknown keys such as "speaker" are ignored, and the order of the keys does not matter.
  EXPECT_EQ(Reference::fromJson(R"({"text": "Hi.", "codes": [3, 0, 65535], "speaker": "amber"})"),
            (Reference{{3, 0, 65535}, "Hi."}));
  // Empty codes and empty text are valid and equal a default-constructed reference; a missing key
  // is not, as the cases below show.
  EXPECT_EQ(Reference::fromJson(R"({"codes": [], "text": ""})"), Reference{});
  struct Case {
    std::string json;
    std::string kind;  // nlohmann's error class
  };
  // Missing keys and codes outside 0 to 65535 give out_of_range, values of the wrong JSON type
  // give type_error, and cut-off text gives parse_error. The largest unsigned 64-bit number must
  // be refused as too large and not wrap round to -1.
  const std::vector<Case> cases = {
      {R"({"text": "Hi."})", "out_of_range"},
      {R"({"codes": [1]})", "out_of_range"},
      {R"({"codes": "1 2", "text": "Hi."})", "type_error"},
      {R"({"codes": [1.5], "text": "Hi."})", "type_error"},
      {R"({"codes": [true], "text": "Hi."})", "type_error"},
      {R"({"codes": [18446744073709551615], "text": "Hi."})", "out_of_range"},
      // Outside the codebook.
      {R"({"codes": [3, 65536], "text": "Hi."})", "out_of_range"},
      {R"({"codes": [-1], "text": "Hi."})", "out_of_range"},
      {R"({"codes": [9223372036854775807], "text": "Hi."})", "out_of_range"},
      {R"({"codes": [1], "text": 5})", "type_error"},
      {R"([1, 2])", "type_error"},
      {R"({"codes": [1], "text": )", "parse_error"},
  };
  for (const Case& c : cases) {
    // The three classes are siblings under the library's base exception, so the order of the
    // handlers makes no difference. An error of another type escapes and fails the test.
    try {
      Reference::fromJson(c.json);
      ADD_FAILURE() << c.json;
    } catch (const nlohmann::json::out_of_range&) {
      EXPECT_EQ(c.kind, "out_of_range") << c.json;
    } catch (const nlohmann::json::type_error&) {
      EXPECT_EQ(c.kind, "type_error") << c.json;
    } catch (const nlohmann::json::parse_error&) {
      EXPECT_EQ(c.kind, "parse_error") << c.json;
    }
  }
  // A missing file is reported by the platform's file reading, before any JSON is parsed.
  EXPECT_THROW(Reference::read(temp_.path() / "missing.json"), platform::PlatformError);
}

}  // namespace
}  // namespace dezerezizi
