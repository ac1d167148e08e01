// The Supertonic-3 constants and errors, the chunker's stages and its rules
// over many random texts, and the text processor's normalisation and ids.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "Dezerezizi/Foundation/SplitMix64.h"
#include "Dezerezizi/Supertonic3/Supertonic3Constants.h"
#include "Dezerezizi/Supertonic3/Supertonic3Error.h"
#include "Dezerezizi/Supertonic3/Supertonic3TextChunker.h"
#include "Dezerezizi/Supertonic3/Supertonic3UnicodeProcessor.h"
#include "Dezerezizi/tests/Supertonic3/Supertonic3TestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"

namespace dezerezizi {
namespace {

namespace C = Supertonic3Constants;
namespace Chunker = Supertonic3TextChunker;
using Kind = Supertonic3Error::Kind;

// Compared in this order with the constants, and quoted whole in the message for an unsupported
// language, so a new language has to be added here at the same place.
const std::string allCodes =
    "en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, "
    "tr, uk, vi, na";

TEST(Supertonic3Constants, LanguagesAndChunkLimits) {
  std::string joined;
  for (const auto code : C::availableLanguages) joined += (joined.empty() ? "" : ", ") + std::string(code);
  EXPECT_EQ(joined, allCodes);
  // Korean and Japanese have the shorter limit. The code is matched exactly, so "KO" falls back to
  // the general 70 and "EN" is not a language at all.
  EXPECT_EQ(C::chunkLimit("ko"), 57);
  EXPECT_EQ(C::chunkLimit("ja"), 57);
  EXPECT_EQ(C::chunkLimit("KO"), 70);
  EXPECT_EQ(C::chunkLimit("en"), 70);
  EXPECT_FALSE(C::isAvailableLanguage("EN"));
  // The products that other tests write out as plain numbers: 6 × 24 = 144 latent channels and 512
  // × 6 = 3072 samples a frame.
  EXPECT_EQ(C::chunkCompressFactor * C::latentDim, 144);
  EXPECT_EQ(C::baseChunkSize * C::chunkCompressFactor, 3072);
}

TEST(Supertonic3Error, EveryCaseHasItsDescription) {
  const struct {
    Supertonic3Error error;
    Kind kind;
    std::string description;
  } cases[] = {
      {Supertonic3Error::modelFileNotFound("Vocoder.mlmodelc"), Kind::modelFileNotFound,
       "Supertonic3 model file not found: Vocoder.mlmodelc"},
      {Supertonic3Error::corruptedModel("Vocoder.mlmodelc", "bad graph"), Kind::corruptedModel,
       "Supertonic3 model appears corrupted: Vocoder.mlmodelc (bad graph)"},
      {Supertonic3Error::downloadFailed("offline"), Kind::downloadFailed, "Supertonic3 download failed: offline"},
      {Supertonic3Error::unsupportedLanguage("EN"), Kind::unsupportedLanguage,
       "Supertonic3 unsupported language 'EN'. Available: " + allCodes},
      {Supertonic3Error::voiceStyleLoadFailed("/v/F1.json", "no such file"), Kind::voiceStyleLoadFailed,
       "Supertonic3 voice style load failed at /v/F1.json: no such file"},
      {Supertonic3Error::voiceStyleShapeMismatch("style_dp", {1, 8, 16}, {1, 8}), Kind::voiceStyleShapeMismatch,
       "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [1, 8]"},
      {Supertonic3Error::unicodeIndexerLoadFailed("bad json"), Kind::unicodeIndexerLoadFailed,
       "Supertonic3 unicode_indexer.json load failed: bad json"},
      {Supertonic3Error::configLoadFailed("bad json"), Kind::configLoadFailed,
       "Supertonic3 tts.json load failed: bad json"},
      {Supertonic3Error::textTooLong(80, 70), Kind::textTooLong,
       "Supertonic3 input chunk has 80 chars; max chunk length is 70."},
      {Supertonic3Error::inferenceFailed("vocoder", "missing 'wav' output"), Kind::inferenceFailed,
       "Supertonic3 vocoder inference failed: missing 'wav' output"},
      {Supertonic3Error::invalidTensorShape("tensor", "[1, 50, 256]", "len=3"), Kind::invalidTensorShape,
       "Supertonic3 tensor tensor shape mismatch: expected [1, 50, 256], got len=3"},
      {Supertonic3Error::notInitialized(), Kind::notInitialized,
       "Supertonic3 manager has not been initialized. Call initialize() first."},
      {Supertonic3Error::emptyText(), Kind::emptyText, "Supertonic3 received empty text after normalization."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.description;
    EXPECT_EQ(c.error.localizedDescription(), c.description);
    // what() must carry the same text as the description, so code that catches a std::exception
    // reports the same thing.
    EXPECT_STREQ(c.error.what(), c.description.c_str());
  }
  // The factories also keep their arguments apart from the text. For a shape mismatch, message()
  // holds just the tensor's name.
  const auto mismatch = Supertonic3Error::voiceStyleShapeMismatch("style_ttl", {1, 50, 256}, {1, 50, 128});
  EXPECT_EQ(mismatch.message(), "style_ttl");
  EXPECT_EQ(mismatch.gotShape(), (std::vector<std::int64_t>{1, 50, 128}));
  const auto shape = Supertonic3Error::invalidTensorShape("vector_estimator", "[1, 144, 29]", "count=3");
  EXPECT_EQ(shape.expected(), "[1, 144, 29]");
  EXPECT_EQ(shape.got(), "count=3");
  EXPECT_EQ(Supertonic3Error::textTooLong(80, 70).charCount(), 80);
}

// ---- chunking ----------------------------------------------------------------

std::string words(int count, const std::string& word) {
  // Joined by single spaces with none at the end, so n words of length k take n × (k + 1) − 1
  // characters: 8 times "alpha" is 47.
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? " " : "") + word;
  return text;
}

TEST(Supertonic3Chunker, Stages) {
  // The mark in "Dr." ends nothing. Each sentence keeps the white space after it, so the pieces
  // put together give the text back.
  EXPECT_EQ(Chunker::splitSentences("Call Dr. Lee. Then go."),
            (std::vector<std::string>{"Call Dr. Lee. ", "Then go."}));
  EXPECT_EQ(Chunker::splitSentences("No mark here"), (std::vector<std::string>{"No mark here"}));
  // A run of marks ends one sentence, not two, and a newline closes a sentence as well as a space
  // does.
  EXPECT_EQ(Chunker::splitSentences("Wait?! Yes.\nNo."), (std::vector<std::string>{"Wait?! ", "Yes.\n", "No."}));
  // The abbreviation test trims spaces before the mark: "Dr ." is "Dr.".
  EXPECT_EQ(Chunker::splitSentences("See Dr . Who."), (std::vector<std::string>{"See Dr . Who."}));
  EXPECT_EQ(Chunker::splitSentences("Use e.g. this. And Ph.D. that."),
            (std::vector<std::string>{"Use e.g. this. ", "And Ph.D. that."}));
  // A line with nothing but spaces and tabs still separates paragraphs, and the break at the end
  // adds no empty one. A single newline, as in the next check, separates nothing.
  EXPECT_EQ(Chunker::splitParagraphs("a\n\nb\n \t\nc\n\n"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Chunker::splitParagraphs("a\nb"), (std::vector<std::string>{"a\nb"}));
  // Counts characters as a reader sees them: "e" with its accent is one, the pair \r\n is one, and
  // "x" makes three.
  EXPECT_EQ(Chunker::characterCount("e\u0301\r\nx"), 3u);
  EXPECT_EQ(Chunker::characterCount("a\r\nb"), 3u);
  // White space outside ASCII is trimmed as well, here U+3000 and U+2029, while the spaces inside
  // the text stay.
  EXPECT_EQ(Chunker::trimmed("\u3000 a b\n\u2029"), "a b");
}

TEST(Supertonic3Chunker, Cases) {
  const std::string longWord(100, 'w');
  const std::string partA = words(8, "alpha"), partB = words(7, "bravo");  // 47 and 41 characters
  const struct {
    std::string name;
    std::string text;
    int maxLength;
    std::vector<std::string> chunks;
  } cases[] = {
      {"blank", " \n\t ", 70, {}},
      {"a short paragraph is never cut", "One. Two. Three.", 70, {"One. Two. Three."}},
      {"inner spaces stay, paragraphs are not merged", "a  b\n\n\nc", 70, {"a  b", "c"}},
      {"sentences fill a chunk", "Aaaa bbbb. Cccc dddd. Eeee ffff.", 22, {"Aaaa bbbb. Cccc dddd.", "Eeee ffff."}},
      {"the comma is lost where two chunks meet", partA + ", " + partB + ".", 70, {partA, partB + "."}},
      {"a long word stays whole", "go " + longWord + " now", 70, {"go", longWord, "now"}},
      {"commas kept inside a chunk",
       words(20, "ab,") + " end",
       20,
       {"ab, ab, ab, ab, ab", "ab, ab, ab, ab, ab", "ab, ab, ab, ab, ab", "ab, ab, ab, ab, ab", "end"}},
  };
  // Two rows traced: at 22, the first two sentences take 21 characters with their space and the
  // third would make 32. At 20, five "ab" with their commas take 18 and a sixth would make 22, so
  // twenty of them give four chunks, and "end" finds no room in the last.
  for (const auto& c : cases) {
    EXPECT_EQ(Chunker::chunkText(c.text, c.maxLength), c.chunks) << c.name;
  }
}

TEST(Supertonic3Chunker, ALongSentenceIsCutAtWords) {
  const std::string sentence = words(40, "word");  // 199 characters, no comma
  const auto chunks = Chunker::chunkText(sentence + ".", 70);
  // 40 words fall into 14, 14 and 12; the last chunk has 60 characters with its full stop.
  ASSERT_EQ(chunks.size(), 3u);
  std::string rejoined;
  for (const auto& chunk : chunks) {
    EXPECT_LE(Chunker::characterCount(chunk), 70u) << chunk;
    EXPECT_NE(chunk.back(), ' ');
    rejoined += (rejoined.empty() ? "" : " ") + chunk;
  }
  // Joining with single spaces must give the sentence back, so a cut takes away one space and no
  // word.
  EXPECT_EQ(rejoined, sentence + ".");
  EXPECT_EQ(chunks[0].size(), 69u);  // 14 words; a 15th would make 74
}

TEST(Supertonic3Chunker, CountsCharactersNotBytes) {
  const std::string syllable = "\uAC00";  // three bytes, one character
  std::string text;
  for (int i = 0; i < 10; ++i) text += (i ? " " : "") + syllable + syllable + syllable + syllable;
  // 49 characters, 129 bytes: one chunk at 57.
  EXPECT_EQ(Chunker::chunkText(text, 57), std::vector<std::string>{text});
  // A combining mark after the joining space makes one character of both,
  // so the joined chunk is 15 characters long, not 16, and "y." still fits.
  const auto joined = Chunker::chunkText(words(3, "abc") + ". \u0301x. y. zzzzz.", 18);
  // At 18 the limit is just met: 15 characters, then a space and "y." make 18. Counted as 16, the
  // chunk would come to 19 and "y." would move to the next one.
  EXPECT_EQ(joined, (std::vector<std::string>{"abc abc abc. \u0301x. y.", "zzzzz."}));
}

// Words are the runs between white space and commas: a chunk's commas and
// the commas lost between chunks alike.
std::vector<std::string> wordsOf(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t scalar = platform::unicode::decodeNext(text, at);
    if (scalar == U',' || platform::unicode::isWhitespaceOrNewline(scalar)) {
      // An empty run adds nothing, so double spaces or a space before a comma do not make empty
      // words.
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else {
      // Copies the scalar's own bytes, so words compare equal to the source text without any
      // normalisation.
      current.append(text.substr(start, at - start));
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

std::string randomChunkerText(SplitMix64& rng) {
  // Gives 0 to n − 1. The numbers passed below have to match the lengths of the arrays they index:
  // 11 letters, 6 ends, 5 abbreviations and 3 breaks.
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng.next() % n); };
  static const char* const alphabet[] = {"a", "b", "e", "k", "o", "s", "t", "\u00e9", "\uAC00", "\u3042", "\u0436"};
  // ". " stands here twice, so it is drawn twice as often as any other end.
  static const char* const ends[] = {". ", "! ", "? ", ".\n", ". ", "; "};
  static const char* const abbreviations[] = {"Dr.", "e.g.", "Mrs.", "etc.", "Ph.D."};
  static const char* const breaks[] = {"\n\n", "\n \n", "\n\n\n"};
  std::string text;
  const std::size_t paragraphs = 1 + pick(3);
  for (std::size_t p = 0; p < paragraphs; ++p) {
    if (p) text += breaks[pick(3)];
    const std::size_t sentences = 1 + pick(6);
    for (std::size_t s = 0; s < sentences; ++s) {
      const std::size_t count = 1 + pick(25);
      for (std::size_t w = 0; w < count; ++w) {
        if (w) text += pick(8) == 0 ? "  " : " ";
        if (pick(15) == 0) {
          text += abbreviations[pick(5)];
        } else {
          // About one in forty of these words has 71 to 110 letters, longer than the largest limit
          // tested, so that the rule for words that cannot be cut is reached as well.
          const std::size_t length = pick(40) == 0 ? 71 + pick(40) : 1 + pick(9);
          for (std::size_t i = 0; i < length; ++i) text += alphabet[pick(11)];
        }
        // About one word in seven gets a comma, and half of those commas have a space before them.
        if (pick(7) == 0) text += pick(2) ? "," : " ,";
      }
      text += ends[pick(6)];
    }
  }
  return text;
}

TEST(Supertonic3Chunker, RandomTextsKeepTheRules) {
  // The fixed seed gives the same 2000 texts in every run, so a failure can be repeated; the
  // messages print the text at fault.
  SplitMix64 rng(2024);
  for (int round = 0; round < 2000; ++round) {
    const std::string text = randomChunkerText(rng);
    // Rounds take turns with the two real limits, 57 and 70, and with 24, which is short enough to
    // force many cuts inside sentences.
    const int maxLength = round % 3 == 0 ? 57 : round % 3 == 1 ? 70 : 24;
    const auto chunks = Chunker::chunkText(text, maxLength);
    std::vector<std::string> chunked;
    for (const auto& chunk : chunks) {
      ASSERT_FALSE(chunk.empty()) << text;
      ASSERT_EQ(Chunker::trimmed(chunk), chunk) << text;
      const auto chunkWords = wordsOf(chunk);
      // A chunk may pass the limit in one case alone: when it is a single word, which is kept
      // whole however long it is.
      if (Chunker::characterCount(chunk) > static_cast<std::size_t>(maxLength)) {
        ASSERT_EQ(chunkWords.size(), 1u) << "chunk «" << chunk << "» of «" << text << "»";
      }
      chunked.insert(chunked.end(), chunkWords.begin(), chunkWords.end());
    }
    // The words of all chunks in a row must be those of the text: none lost, doubled or moved.
    // Commas count as separators on both sides, because one at the edge of a chunk may be dropped.
    ASSERT_EQ(chunked, wordsOf(text)) << text;
  }
}

// ---- processing ----------------------------------------------------------------

class Supertonic3Processing : public testing::LogCapture {};

TEST_F(Supertonic3Processing, NormalisesAndTagsText) {
  // A full stop is added unless the text already ends in a mark, a closing quote or a closing
  // bracket. One space before a comma is removed, so "A , B" becomes "A, B." while "A  ,B" keeps
  // one of its two.
  const struct {
    std::string text;
    std::string language;
    std::string tagged;
  } cases[] = {
      {"Hello world", "en", "<en>Hello world.</en>"},
      {"Hello world!", "en", "<en>Hello world!</en>"},
      {"Hi", "en", "<en>Hi.</en>"},
      {"caf\u00e9", "fr", "<fr>cafe\u0301.</fr>"},
      {"x\u2014y", "en", "<en>x-y.</en>"},
      {"A , B", "en", "<en>A, B.</en>"},
      {"A  ,B", "en", "<en>A ,B.</en>"},
      {"\u201Cword\u201D", "en", "<en>\"word\"</en>"},
      {"\u2018it\u2019s\u2019", "en", "<en>'it's'</en>"},
      {"\"\"\"quoted\"\"", "en", "<en>\"quoted\"</en>"},
      {"a_b [c] d|e/f #g \u2192 h", "en", "<en>a b c d e f g h.</en>"},
      {"me@home, e.g., now; i.e., then", "en", "<en>me at home, for example, now; that is, then.</en>"},
      {"I \u2665 \\cats\u00a9 \U0001F600 \u2606", "en", "<en>I cats.</en>"},
      {"\uFF28\uFF49", "de", "<de>Hi.</de>"},
      {"  many \t\n spaces  ", "en", "<en>many spaces.</en>"},
      {"Wait \u2026", "en", "<en>Wait...</en>"},
      {"\u300C\u306F\u3044\u300D", "ja", "<ja>\u300C\u306F\u3044\u300D</ja>"},
      {"Sure \u00BB", "na", "<na>Sure \u00BB</na>"},
      {"\uAC01", "ko", "<ko>\u1100\u1161\u11A8.</ko>"},
  };
  for (const auto& c : cases) {
    // The results are in decomposed form: "é" is two scalars, a Korean syllable its separate jamo,
    // full-width letters turn into plain ones and "…" into three dots. Lengths after this step can
    // exceed those the chunker counted.
    EXPECT_EQ(Supertonic3UnicodeProcessor::taggedText(c.text, c.language), c.tagged) << c.text;
  }
}

TEST_F(Supertonic3Processing, RefusesTextsWithNothingLeftAndUnknownCodes) {
  // The last row has neither text nor a known language and must report the language, so the code
  // is checked before the text is found empty.
  const struct {
    std::string text;
    std::string language;
    Kind kind;
  } cases[] = {
      {"\u2665", "en", Kind::emptyText},          {" \U0001F680 \u2661 ", "en", Kind::emptyText},
      {"Hello", "EN", Kind::unsupportedLanguage}, {"Hello", "zh", Kind::unsupportedLanguage},
      {"", "xx", Kind::unsupportedLanguage},
  };
  const Supertonic3UnicodeProcessor processor(supertonic3test::asciiIndexer());
  for (const auto& c : cases) {
    try {
      processor.process({c.text}, {c.language});
      ADD_FAILURE() << c.text << " was processed";
    } catch (const Supertonic3Error& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.text;
      if (c.kind == Kind::unsupportedLanguage) {
        EXPECT_EQ(error.localizedDescription(),
                  "Supertonic3 unsupported language '" + c.language + "'. Available: " + allCodes);
      }
    }
  }
  // Two texts with one language are a mistake of the caller, reported as std::invalid_argument and
  // not as one of the family's own errors.
  EXPECT_THROW(processor.process({"a", "b"}, {"en"}), std::invalid_argument);
}

TEST_F(Supertonic3Processing, MapsScalarsToIdsAndMasks) {
  const Supertonic3UnicodeProcessor processor(supertonic3test::asciiIndexer());
  const auto result = processor.process({"Hi", "caf\u00e9"}, {"en", "en"});
  ASSERT_EQ(result.textIds.size(), 2u);
  ASSERT_EQ(result.textMasks.size(), 2u);
  const std::string hi = "<en>Hi.</en>";
  ASSERT_EQ(result.textIds[0].size(), 128u);
  for (std::size_t i = 0; i < 128; ++i) {
    // Positions past the text hold id 0; the mask tells them from real ones.
    EXPECT_EQ(result.textIds[0][i], i < hi.size() ? 1000 + hi[i] : 0) << i;
  }
  ASSERT_EQ(result.textMasks[0].size(), 1u);
  ASSERT_EQ(result.textMasks[0][0].size(), 128u);
  EXPECT_EQ(std::count(result.textMasks[0][0].begin(), result.textMasks[0][0].end(), 1.0f), 12);
  // The text has 12 scalars with its tags, so index 11 is the last one in use and index 12 the
  // first of the padding.
  EXPECT_EQ(result.textMasks[0][0][11], 1.0f);
  EXPECT_EQ(result.textMasks[0][0][12], 0.0f);
  // "<en>cafe" then U+0301, past the ASCII table: −1.
  EXPECT_EQ(result.textIds[1][7], 1000 + 'e');
  EXPECT_EQ(result.textIds[1][8], -1);
  EXPECT_EQ(result.textIds[1][9], 1000 + '.');
  // 15 scalars with the closing tag: the one without an id is still part of the text and keeps its
  // mask of 1.
  EXPECT_EQ(std::count(result.textMasks[1][0].begin(), result.textMasks[1][0].end(), 1.0f), 15);
  EXPECT_TRUE(loggedMessages().empty());

  // Entries are 64-bit and kept as they are here (the synthesizer clamps).
  std::vector<std::int64_t> wide(128, std::int64_t{1} << 40);
  // '<' is the first scalar of any tagged text, so it shows the negative end at index 0, and the
  // "e" after it the positive end. Both lie outside the range of 32 bits.
  wide['<'] = -(std::int64_t{1} << 40);
  const auto big = Supertonic3UnicodeProcessor(wide).process({"Hi"}, {"en"});
  EXPECT_EQ(big.textIds[0][0], -(std::int64_t{1} << 40));
  EXPECT_EQ(big.textIds[0][1], std::int64_t{1} << 40);

  // A mask for each length, each with one row of the given width. Length 0 gives all zeros, and
  // 200 fills the 4 places without running past them.
  EXPECT_EQ(Supertonic3UnicodeProcessor::makeTextMask({0, 3, 200}, 4),
            (std::vector<std::vector<std::vector<float>>>{{{0, 0, 0, 0}}, {{1, 1, 1, 0}}, {{1, 1, 1, 1}}}));
  // Four of the scalars go, among them U+26FF and U+2700 side by side, but U+2800 stays: removal
  // does not take everything above some point.
  EXPECT_EQ(Supertonic3UnicodeProcessor::removeEmoji("a\U0001F1E6\u2700b\U0001FAFF\u26FF\u2800"), "ab\u2800");
}

TEST_F(Supertonic3Processing, CutsTextsPast128ScalarsWithANotice) {
  // 57 syllables of three jamo each: 171 scalars and the tags.
  std::string korean;
  // 57 syllables are a full chunk by the Korean limit, so a text the chunker lets through can
  // still be too long once it is decomposed: 171 jamo, the added full stop and 9 scalars of tags
  // make 181.
  for (int i = 0; i < 57; ++i) korean += "\uAC01";
  const Supertonic3UnicodeProcessor processor(supertonic3test::asciiIndexer());
  const auto result = processor.process({korean}, {"ko"});
  EXPECT_EQ(result.textIds[0].size(), 128u);
  EXPECT_EQ(std::count(result.textMasks[0][0].begin(), result.textMasks[0][0].end(), 1.0f), 128);
  // The cut falls among the jamo, so the full stop and the closing tag are lost with the rest.
  EXPECT_EQ(result.textIds[0][127], -1);  // a jamo, past the table
  EXPECT_EQ(loggedMessages(), std::vector<std::string>{"Supertonic-3 text of 181 scalars cut to 128"});
  // Stops before the entry is read if there is none. The cut is reported once, as a notice, and
  // processing goes on.
  ASSERT_EQ(sink_->entries().size(), 1u);
  EXPECT_EQ(sink_->entries()[0].type, AppLogger::logType(AppLogger::Level::notice));
}

}  // namespace
}  // namespace dezerezizi
