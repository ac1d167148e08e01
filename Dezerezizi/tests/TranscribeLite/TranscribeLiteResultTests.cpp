/*
 * Checks the transcript value types without a model or audio. Words go through the JSON coder in
 * both directions, and malformed text must fail with a particular error kind. Results are built by
 * hand, and turns, joined text and speed factor are then derived from their words, duration and
 * timings. An absent speaker stays distinct from speaker 0 throughout.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Dezerezizi/TranscribeLite/NemotronTranscribeLiteResult.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {
namespace {

using Word = NemotronTranscribeLiteWord;
using Result = NemotronTranscribeLiteResult;
using Turn = NemotronTranscribeLiteResult::Turn;

Result withWords(std::vector<Word> words) {
  Result result;
  result.words = std::move(words);
  return result;
}

TEST(TranscribeLiteWordJson, TheSpeakerIsWrittenOnlyWhenPresent) {
  const Word plain{"hello", 0.08, std::nullopt};
  EXPECT_EQ(platform::json::dump(platform::json::encode(plain)), R"({"text":"hello","start":0.08})");
  const Word labelled{"world", 2.32, 3};
  EXPECT_EQ(platform::json::dump(platform::json::encode(labelled)), R"({"text":"world","start":2.32,"speaker":3})");
  // Encoding and decoding must be inverse for both shapes, so a missing speaker key has to come
  // back as an empty optional.
  for (const Word& word : {plain, labelled}) {
    EXPECT_EQ(platform::json::decodeText<Word>(platform::json::dump(platform::json::encode(word))), word);
  }
}

TEST(TranscribeLiteWordJson, DecodingNeedsTextAndStartAndReadsANullSpeakerAsAbsent) {
  EXPECT_EQ(platform::json::decodeText<Word>(R"({"text":"a","start":1.5,"speaker":null})"), (Word{"a", 1.5, {}}));
  // Key order is free, unknown keys are ignored, and an integer is accepted for the start.
  EXPECT_EQ(platform::json::decodeText<Word>(R"({"start":0,"text":"a","other":7})"), (Word{"a", 0, {}}));
  // A string where a number belongs is a type mismatch, while 1.5 is a number that no integer
  // speaker can hold, hence corrupted data.
  const std::vector<std::pair<std::string, platform::json::DecodingError::Kind>> failures = {
      {R"({"text":"a"})", platform::json::DecodingError::Kind::keyNotFound},
      {R"({"start":1})", platform::json::DecodingError::Kind::keyNotFound},
      {R"({"text":"a","start":"1"})", platform::json::DecodingError::Kind::typeMismatch},
      {R"({"text":"a","start":1,"speaker":1.5})", platform::json::DecodingError::Kind::dataCorrupted},
      {R"(["a", 1])", platform::json::DecodingError::Kind::typeMismatch},
  };
  for (const auto& [text, kind] : failures) {
    SCOPED_TRACE(text);
    try {
      (void)platform::json::decodeText<Word>(text);
      // Reached only when decoding returns; the trace above then names the offending text.
      ADD_FAILURE() << "decoded";
    } catch (const platform::json::DecodingError& error) {
      EXPECT_EQ(error.kind(), kind);
    }
  }
}

TEST(TranscribeLiteWord, AnAbsentSpeakerEqualsOnlyAnAbsentOne) {
  EXPECT_EQ((Word{"a", 1, {}}), (Word{"a", 1, {}}));
  EXPECT_NE((Word{"a", 1, {}}), (Word{"a", 1, 0}));
  EXPECT_NE((Word{"a", 1, 0}), (Word{"a", 1, 1}));
  EXPECT_NE((Word{"a", 1, 0}), (Word{"a", 1.04, 0}));
}

TEST(TranscribeLiteResult, TurnsSplitAtEveryChangeOfSpeaker) {
  const Word a{"one", 0.0, 0}, b{"two", 0.4, 0}, c{"three", 0.8, 1}, d{"four", 1.2, 0};
  const Result labelled = withWords({a, b, c, d});
  // Only neighbouring words merge: d has speaker 0 again but opens a third turn. Each turn starts
  // at its first word's start, so c's begins at 0.8.
  EXPECT_EQ(labelled.turns(), (std::vector<Turn>{{0, 0.0, {a, b}}, {1, 0.8, {c}}, {0, 1.2, {d}}}));
  EXPECT_EQ(labelled.turns()[0].text(), "one two");
  EXPECT_EQ(labelled.text(), "one two three four");

  const Word e{"five", 0, {}}, f{"six", 0.5, {}};
  EXPECT_EQ(withWords({e, f}).turns(), (std::vector<Turn>{{std::nullopt, 0, {e, f}}}));
  // An absent speaker is a speaker of its own.
  EXPECT_EQ(withWords({e, a}).turns().size(), 2u);
  EXPECT_TRUE(withWords({}).turns().empty());
}

TEST(TranscribeLiteResult, TextAndRealTimeFactor) {
  Result empty;
  empty.durationSeconds = 3;
  empty.timings.totalSeconds = 1.5;
  EXPECT_EQ(empty.text(), "");
  // Audio seconds over processing seconds: 3 / 1.5 = 2.
  EXPECT_DOUBLE_EQ(empty.rtfx(), 2.0);
  // Without a guard, division would give infinity for 0 and -3 for -1; both must yield 0.
  for (const double total : {0.0, -1.0}) {
    empty.timings.totalSeconds = total;
    EXPECT_EQ(empty.rtfx(), 0.0) << total;
  }
}

}  // namespace
}  // namespace dezerezizi
