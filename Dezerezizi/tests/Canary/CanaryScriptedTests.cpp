// Suite CanaryScripted: tone scripts of 3 s to 3 minutes through every
// precision's scripted models (Float16 states, strided states, encoders
// with and without "encoder_length") give exactly their tokens and text,
// as a whole (windows joined at their seams, no token doubled or lost) and
// split at their pauses, and a translation prompt reads the translation
// table.
#include <gtest/gtest.h>

#include <ostream>

#include "Dezerezizi/tests/Canary/CanaryTestSupport.h"

namespace dezerezizi {

// Test names and failures show the precision by its name.
void PrintTo(CanaryPrecision precision, std::ostream* out) { *out << rawValue(precision); }

namespace {

using testing::ToneRow;

// A tone in about half of the frames, on a fixed pseudo-random draw.
struct Draw {
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

// Symbols whose pieces begin a word.
constexpr int wordStarts[] = {1, 2, 4, 5, 6, 7, 9, 10, 13, 14, 15, 18, 19, 20, 21, 22, 23, 24};

std::vector<ToneRow> script(std::int64_t from, std::int64_t to, std::uint32_t seed) {
  Draw draw{seed};
  std::vector<ToneRow> rows;
  for (std::int64_t frame = from; frame < to; ++frame) {
    if (draw.next() % 100 >= 45) continue;
    const int symbol = rows.empty() ? wordStarts[draw.next() % std::size(wordStarts)]
                                    : 1 + static_cast<int>(draw.next() % 24);
    rows.push_back({frame, symbol});
  }
  return rows;
}

struct Recording {
  const char* name;
  std::int64_t frames;  // of 80 ms
};

const Recording recordings[] = {
    {"three seconds", 37}, {"one window", 187}, {"two windows", 200}, {"forty seconds", 500}, {"three minutes", 2250},
};

class CanaryScripted : public ::testing::TestWithParam<CanaryPrecision> {
 protected:
  CanaryManager manager_ = testing::scriptedManager(GetParam());
};

TEST_P(CanaryScripted, WholeRecordingsGiveExactlyTheirTokensAndText) {
  for (const Recording& recording : recordings) {
    SCOPED_TRACE(recording.name);
    const auto rows = script(0, recording.frames, 69u + static_cast<std::uint32_t>(recording.frames));
    const auto audio = testing::toneScript(recording.frames, rows);
    const auto expected = testing::scriptTokens(rows);
    ASSERT_GT(expected.size(), 10u);
    EXPECT_EQ(manager_.decodeChunked(audio), expected);
    EXPECT_EQ(manager_.transcribe(audio), manager_.detokenize(expected));
  }
}

TEST_P(CanaryScripted, RecordingsSplitAtTheirPausesGiveTheSameText) {
  for (const Recording& recording : recordings) {
    SCOPED_TRACE(recording.name);
    // Stretches of speech of 2 to 8 s, one in five of 20 s (decoded in two
    // windows), between quiet pauses of 1 to 4 s.
    Draw draw{static_cast<std::uint32_t>(recording.frames)};
    std::vector<ToneRow> rows;
    std::vector<VadSegment> segments;
    for (std::int64_t frame = 0; frame < recording.frames;) {
      const std::int64_t length = draw.next() % 5 == 0 ? 250 : 25 + static_cast<std::int64_t>(draw.next() % 75);
      const std::int64_t end = std::min(frame + length, recording.frames);
      const auto stretch = script(frame, end, draw.next());
      rows.insert(rows.end(), stretch.begin(), stretch.end());
      segments.push_back({static_cast<double>(frame) * 0.08, static_cast<double>(end) * 0.08});
      frame = end + 12 + static_cast<std::int64_t>(draw.next() % 38);
    }
    const auto audio = testing::toneScript(recording.frames, rows);
    EXPECT_EQ(manager_.transcribe(audio, segments), manager_.detokenize(testing::scriptTokens(rows)));
  }
}

TEST_P(CanaryScripted, ATranslationPromptReadsTheTranslationTable) {
  const auto rows = script(0, 500, 7);
  const auto audio = testing::toneScript(500, rows);
  struct Task {
    CanaryLanguage source, target;
    bool punctuation, translation;
  };
  const Task tasks[] = {
      {CanaryLanguage::german, CanaryLanguage::english, true, true},
      {CanaryLanguage::english, CanaryLanguage::german, false, true},
      {CanaryLanguage::german, CanaryLanguage::german, false, false},
  };
  for (const Task& task : tasks) {
    SCOPED_TRACE(std::string(rawValue(task.source)) + " to " + std::string(rawValue(task.target)));
    CanaryManager manager(manager_.models(), task.source, task.target, task.punctuation);
    const auto expected = testing::scriptTokens(rows, task.translation);
    EXPECT_EQ(manager.decodeChunked(audio), expected);
    EXPECT_EQ(manager.transcribe(audio), manager.detokenize(expected));
  }
}

INSTANTIATE_TEST_SUITE_P(Precisions, CanaryScripted,
                         ::testing::Values(CanaryPrecision::int8, CanaryPrecision::int4, CanaryPrecision::fp16),
                         [](const auto& info) { return std::string(rawValue(info.param)); });

}  // namespace
}  // namespace dezerezizi
