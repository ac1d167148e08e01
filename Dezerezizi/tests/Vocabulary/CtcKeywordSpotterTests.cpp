// The keyword spotter on planted pairs (a logit matrix written into the
// audio comes back through every layout, type and trim), long audio in
// overlapping windows and their join, the term loop's thresholds and
// skips, the settings that give no window, and the spotter's errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stop_token>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Vocabulary/CtcKeywordSpotter.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/Vocabulary/VocabularyTestSupport.h"
#include "platform/foundation/Concurrency/Cancellation.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;

namespace {

using Matrix = CtcKeywordSpotter::LogProbMatrix;

// Loads one planted pair by folder name. Tests that hand the spotter a ready matrix also call it,
// since the constructor takes a model pair.
CtcModels planted(const std::string& name) { return CtcModels::loadDirect(plantedPair(name), CtcModelVariant::ctc110m); }

// The ASSERT lines guard the indexing below them. Inside a helper they leave only the helper, so
// after a size mismatch the calling test still runs its remaining checks.
void expectRowsNear(const Matrix& got, const Matrix& want, float tolerance) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t t = 0; t < got.size(); ++t) {
    ASSERT_EQ(got[t].size(), want[t].size()) << t;
    for (std::size_t c = 0; c < got[t].size(); ++c) EXPECT_NEAR(got[t][c], want[t][c], tolerance) << t << "," << c;
  }
}

class CtcKeywordSpotting : public LogCapture {
 protected:
  // Keeps one log category and preserves the order of the entries. Messages that other components
  // log under their own category therefore cannot shift the positions DebugModeDescribesOneWindow
  // indexes.
  std::vector<std::string> spotterLines() const {
    std::vector<std::string> out;
    for (const auto& entry : sink_->entries()) {
      if (entry.category == "CtcKeywordSpotter") out.push_back(entry.message);
    }
    return out;
  }
  // Matches the whole line, so one changed digit or space in a message makes this false.
  bool logged(const std::string& line) const {
    const auto lines = spotterLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(CtcKeywordSpotting, PlantedPairsReturnTheirMatrixThroughEveryLayoutTypeAndTrim) {
  const std::int64_t frames = ctcTones().plantedFrames;
  const std::int64_t classes = ctcTones().plantedClasses;
  // The same rows are expected from the raw and the soft folders. That works for rows whose
  // probabilities already sum to one: a log-softmax at temperature 1 leaves them as they are.
  const Matrix matrix = normalisedRows(frames, classes, 7);
  int folders = 0;
  for (const char* rank : {"r1", "r2"}) {
    for (const char* type : {"f32", "f16"}) {
      for (const char* layout : {"btv", "bv1t"}) {
        for (const char* heads : {"raw", "soft"}) {
          for (const char* length : {"len", "nolen"}) {
            const std::string name = std::string(rank) + "-" + type + "-" + layout + "-" + heads + "-" + length;
            SCOPED_TRACE(name);
            ++folders;
            const CtcKeywordSpotter spotter(planted(name), classes - 1);
            // Half precision rounds the planted values far more coarsely than 32-bit floats, hence
            // the wider tolerance for the f16 folders.
            const float tolerance = std::string(type) == "f16" ? 2e-2f : 1e-5f;
            // A full window keeps every frame; shorter audio only the
            // frames its samples reach (12,000 samples a frame here).
            struct Trim {
              std::int64_t samples;
              std::int64_t rows;
            };
            // The row count is the sample count over 12,000, rounded up. 130,000 gives 10.83 and
            // so 11 rows; 120,000 gives exactly 10, while one sample more opens an eleventh; 5,000
            // still gives one row. The 120 planted values fit into the shortest of these
            // recordings.
            for (const Trim trim : {Trim{240000, 20}, Trim{130000, 11}, Trim{120001, 11}, Trim{120000, 10},
                                    Trim{5000, 1}}) {
              SCOPED_TRACE(trim.samples);
              const auto result = spotter.computeLogProbs(plantedAudio(matrix, trim.samples));
              expectRowsNear(result.logProbs, Matrix(matrix.begin(), matrix.begin() + trim.rows), tolerance);
              EXPECT_EQ(result.totalFrames, trim.rows);
              EXPECT_EQ(result.audioSamplesUsed, trim.samples);
              // The duration comes from the trimmed rows, not from the model's nominal frame, so
              // rows times duration gives back the audio's length. For 130,000 samples that is
              // 8.125 s over 11 rows, about 0.7386 s, where a nominal frame would be 0.75 s.
              EXPECT_DOUBLE_EQ(result.frameDuration, static_cast<double>(trim.samples) / trim.rows / 16000.0);
            }
          }
        }
      }
    }
  }
  // Five loops of two values make 32 names. The count fails if a value is dropped from a loop,
  // which would otherwise shrink the coverage unnoticed.
  EXPECT_EQ(folders, 32);
}

TEST_F(CtcKeywordSpotting, TemperatureAndBlankBiasShapeEveryRow) {
  const Matrix logits = {{1.0f, 2.0f, 4.0f}, {}, {-1.0f, 0.0f, 3.0f}};
  // The arguments after the logits are the blank's class, the temperature and the blank bias. The
  // empty middle row must come back empty and keep its place, so that row numbers still match
  // frames.
  const Matrix got = CtcKeywordSpotter::applyLogSoftmax(logits, 2, 2.0f, 0.5f);
  Matrix want;
  for (const auto& row : logits) {
    std::vector<float> out;
    double sum = 0;
    // Recomputes the expected row in double precision. For {1, 2, 4} the halved logits are 0.5, 1
    // and 2, their exponentials sum to 11.756 and the log of that is 2.464, so the blank gets 2 -
    // 2.464 = -0.464 before the bias.
    for (const float x : row) sum += std::exp(x / 2.0);
    for (const float x : row) out.push_back(static_cast<float>(x / 2.0 - std::log(sum)));
    // The bias is subtracted after normalising, which takes the blank from -0.464 to -0.964 and
    // leaves the other classes alone. A biased row therefore no longer sums to one in probability.
    // The empty row has no element 2 to change.
    if (!out.empty()) out[2] -= 0.5f;
    want.push_back(out);
  }
  expectRowsNear(got, want, 1e-6f);
  // A blank outside the row takes no bias.
  const Matrix plain = CtcKeywordSpotter::applyLogSoftmax({{0.0f, 0.0f}}, 5, 1.0f, 3.0f);
  expectRowsNear(plain, {{std::log(0.5f), std::log(0.5f)}}, 1e-6f);

  // The spotter's own settings reach the rows of a recording.
  const Matrix matrix = normalisedRows(ctcTones().plantedFrames, ctcTones().plantedClasses, 3);
  // Class 5 is the last of the six planted classes and serves as the blank. Temperature and bias
  // are plain members set after construction, and the next call must pick them up.
  CtcKeywordSpotter spotter(planted("r2-f32-btv-raw-len"), 5);
  spotter.temperature = 2.0f;
  spotter.blankBias = 0.5f;
  expectRowsNear(spotter.computeLogProbs(plantedAudio(matrix, 240000)).logProbs,
                 CtcKeywordSpotter::applyLogSoftmax(matrix, 5, 2.0f, 0.5f), 1e-5f);
}

TEST_F(CtcKeywordSpotting, OneSecondOfAFullWidthWindowKeepsThirteenRows) {
  const CtcKeywordSpotter spotter(planted("full-window"), ctcTones().fullWindowClasses - 1);
  // The model's matrix has 188 rows, but one second of audio reaches only 13 of them: a frame
  // covers 240,000 / 188 = 1,276.6 samples, and 16,000 of those make 12.53 frames.
  const Matrix matrix = normalisedRows(ctcTones().fullWindowFrames, ctcTones().fullWindowClasses, 11);
  // The first 13 rows fit into the second of audio.
  const auto result = spotter.computeLogProbs(plantedAudio(Matrix(matrix.begin(), matrix.begin() + 13), 16000));
  EXPECT_EQ(result.totalFrames, 13);  // ceil(16000 / (240000 / 188))
  EXPECT_DOUBLE_EQ(result.frameDuration, 16000.0 / 13 / 16000);
  expectRowsNear(result.logProbs, Matrix(matrix.begin(), matrix.begin() + 13), 1e-5f);
}

TEST_F(CtcKeywordSpotting, LongAudioRunsInOverlappingWindows) {
  CtcKeywordSpotter spotter(planted("full-window"), ctcTones().fullWindowClasses - 1);
  spotter.debugMode = true;
  // A window starts 208,000 samples after the one before it. The two share 32,000 samples, which
  // at 1,276.6 samples a frame are 25 whole frames.
  const std::int64_t stride = 240000 - 32000;
  struct Case {
    std::int64_t samples;
    std::vector<std::string> chunks;
    std::int64_t rows;
  };
  // 240,000 samples still run as one window, without chunk lines. One sample more adds a second
  // window of 32,001 samples, which has 26 frames; 25 are merged into the first window and one is
  // appended. A full second window appends 188 - 25 = 163. At 448,000 samples the second window
  // ends exactly with the audio, so there is no third.
  const Case cases[] = {
      {240000, {}, 188},
      {240001, {"  Chunk 1/2: samples [0-240000] = [0.00-15.00s]", "  Chunk 2/2: samples [208000-240001] = [13.00-15.00s]"},
       188 + 1},
      {stride + 240000,
       {"  Chunk 1/2: samples [0-240000] = [0.00-15.00s]", "  Chunk 2/2: samples [208000-448000] = [13.00-28.00s]"},
       188 + 163},
      {stride + 240001,
       {"  Chunk 1/3: samples [0-240000] = [0.00-15.00s]", "  Chunk 2/3: samples [208000-448000] = [13.00-28.00s]",
        "  Chunk 3/3: samples [416000-448001] = [26.00-28.00s]"},
       188 + 163 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    // The log is emptied for each case; otherwise chunk lines of an earlier recording would be
    // counted with this one's.
    sink_->clear();
    const auto result = spotter.computeLogProbs(std::vector<float>(static_cast<std::size_t>(c.samples), 0.0f));
    EXPECT_EQ(result.totalFrames, c.rows);
    EXPECT_EQ(result.audioSamplesUsed, c.samples);
    // Long audio reports the frame length of a full window, about 0.0798 s, rather than dividing
    // its samples by the joined rows. For 448,001 samples over 352 rows that division would give
    // about 0.0795 s.
    EXPECT_DOUBLE_EQ(result.frameDuration, 240000.0 / 188 / 16000);
    std::vector<std::string> chunks;
    for (const auto& line : spotterLines()) {
      if (line.rfind("  Chunk ", 0) == 0) chunks.push_back(line);
    }
    EXPECT_EQ(chunks, c.chunks);
    if (!c.chunks.empty()) {
      EXPECT_TRUE(logged("Number of chunks: " + std::to_string(c.chunks.size())));
      EXPECT_TRUE(logged("Chunk size: 240000, overlap: 32000, stride: 208000"));
      EXPECT_TRUE(logged("Overlap frames averaged: 25 per boundary"));
      EXPECT_TRUE(logged("Concatenated: " + std::to_string(c.rows) + " total frames"));
    }
  }
}

TEST_F(CtcKeywordSpotting, AStopBetweenWindowsEndsTheCall) {
  const CtcKeywordSpotter spotter(planted("full-window"), ctcTones().fullWindowClasses - 1);
  std::stop_source stop;
  stop.request_stop();
  // 500,000 samples need three windows, starting at 0, 208,000 and 416,000. The stop was requested
  // before the call, and both entry points must throw instead of returning the rows of some
  // windows. The second check shows that spotKeywords passes the token on.
  const std::vector<float> audio(500000, 0.0f);
  EXPECT_THROW(spotter.computeLogProbs(audio, stop.get_token()), platform::Cancelled);
  EXPECT_THROW(spotter.spotKeywords(audio, CustomVocabularyContext{}, std::nullopt, stop.get_token()),
               platform::Cancelled);
}

TEST_F(CtcKeywordSpotting, TheOverlapAveragesTwentyFiveRowsInProbability) {
  // Two full windows, each with its own planted matrix at its start.
  const std::int64_t frames = ctcTones().fullWindowFrames, classes = ctcTones().fullWindowClasses;
  const Matrix first = normalisedRows(frames, classes, 21);
  const Matrix second = normalisedRows(frames, classes, 22);
  // The recording is one stride plus one full window, 448,000 samples, which gives exactly two
  // windows. The planted model takes its matrix from the front of its window, so the second matrix
  // must start at sample 208,000; at another offset the second window would read shifted values.
  std::vector<float> audio = plantedAudio(first, 208000 + 240000);
  const auto secondAudio = plantedAudio(second, frames * classes);
  std::copy(secondAudio.begin(), secondAudio.end(), audio.begin() + 208000);
  const CtcKeywordSpotter spotter(planted("full-window"), classes - 1);
  const auto result = spotter.computeLogProbs(audio);
  ASSERT_EQ(result.totalFrames, 188 + 163);
  // The first window contributes rows 0 to 162 untouched. Its rows 163 to 187 are averaged with
  // rows 0 to 24 of the second window.
  Matrix want(first.begin(), first.begin() + 163);
  for (std::size_t j = 0; j < 25; ++j) {
    std::vector<float> row;
    for (std::size_t c = 0; c < static_cast<std::size_t>(classes); ++c) {
      // The mean is taken of probabilities and turned back into a log, which differs from the mean
      // of the logs. For -1 and -3 it gives log((0.368 + 0.050) / 2) = -1.57, not -2.
      row.push_back(static_cast<float>(std::log((std::exp(double(first[163 + j][c])) + std::exp(double(second[j][c]))) / 2)));
    }
    want.push_back(row);
  }
  // Rows 25 to 187 of the second window follow unchanged, 163 of them, which completes the 351
  // rows.
  want.insert(want.end(), second.begin() + 25, second.end());
  expectRowsNear(result.logProbs, want, 1e-5f);
}

TEST_F(CtcKeywordSpotting, JoiningSkipsEmptyWindowsAndAShortLastOne) {
  // The overlap of 3 is cut to the two rows b has, so the last two rows of a are averaged with b:
  // -1 with -1 stays -1, and -2 with -5 becomes about -2.64. The empty window between them does
  // not break the pairing, and the result keeps three rows.
  const Matrix a = {{0.0f}, {-1.0f}, {-2.0f}};
  const Matrix b = {{-1.0f}, {-5.0f}};
  const float ln2 = std::log(2.0f);
  // The overlap is wider than the last window: all of it is averaged and
  // nothing appended.
  expectRowsNear(CtcKeywordSpotter::joinWindows({a, {}, b}, 3),
                 {{0.0f}, {std::log((std::exp(-1.0f) + std::exp(-1.0f)) / 2)}, {std::log((std::exp(-2.0f) + std::exp(-5.0f)) / 2)}},
                 1e-6f);
  // A row that is empty on either side stays as it was; rows of
  // different lengths keep the shorter.
  expectRowsNear(CtcKeywordSpotter::joinWindows({{{0.0f, -1.0f}, {}}, {{-1.0f}, {-3.0f}, {-4.0f}}}, 2),
                 {{std::log((1 + std::exp(-1.0f)) / 2)}, {}, {-4.0f}}, 1e-6f);
  // Two impossible entries must stay impossible. Averaging by way of the larger log would subtract
  // minus infinity from itself and yield NaN, so this case needs care when the averaging is
  // rewritten.
  const float minusInfinity = -std::numeric_limits<float>::infinity();
  const Matrix joined = CtcKeywordSpotter::joinWindows({{{minusInfinity, 0.0f}}, {{minusInfinity, 0.0f}}}, 1);
  // Compared for equality because the difference of two infinities is NaN, which a tolerance check
  // cannot judge reliably. The other class averages 1 with 1 and must stay at log 1 = 0.
  EXPECT_EQ(joined[0][0], minusInfinity);
  EXPECT_NEAR(joined[0][1], std::log(1.0f) + ln2 - ln2, 1e-7f);
  // An empty first window leaves nothing to overlap with, so b becomes the start of the result,
  // unaveraged and exact.
  expectRowsNear(CtcKeywordSpotter::joinWindows({{}, b}, 2), b, 0);
}

TEST_F(CtcKeywordSpotting, TermThresholdsDependOnTheTokenCount) {
  // Frames: blank (class 0) at 0, then a term's tokens one per frame, each
  // at log-probability s, every other class far below.
  const auto matrixFor = [](std::size_t tokens, float s) {
    Matrix m(3, std::vector<float>(8, -1000.0f));
    for (auto& row : m) row[0] = 0.0f;
    for (std::size_t k = 0; k < tokens; ++k) {
      std::vector<float> row(8, -1000.0f);
      row[k + 1] = s;
      m.push_back(row);
    }
    for (int i = 0; i < 3; ++i) {
      m.push_back(std::vector<float>(8, -1000.0f));
      m.back()[0] = 0.0f;
    }
    return m;
  };
  // The matrix overload gets finished log-probabilities, so the pair's own six classes do not
  // limit the eight used here. Class 0 is the blank to suit matrixFor.
  const CtcKeywordSpotter spotter(planted("r2-f32-btv-raw-len"), 0);
  // With `wildcard` the second token is -1: it takes its frame for free
  // and still counts towards the threshold.
  const auto found = [&](std::size_t tokens, float s, std::optional<float> minScore, bool wildcard) {
    CustomVocabularyContext context;
    std::vector<std::int64_t> ids;
    for (std::size_t k = 0; k < tokens; ++k) ids.push_back(wildcard && k == 1 ? -1 : static_cast<std::int64_t>(k + 1));
    context.terms.emplace_back("Zoviva", std::nullopt, std::nullopt, std::nullopt, ids);
    return !spotter.spotKeywords(matrixFor(tokens, s), 0.08, context, minScore).detections.empty();
  };
  struct Case {
    std::size_t tokens;
    float score;
    std::optional<float> minScore;
    bool found;
    bool wildcard = false;
  };
  // Scores lie 0.1 to either side of the bar, so rounding cannot decide a case. A given minimum
  // drops by 1 for each token past the third. Without a minimum the bar is -15 for three and for
  // five tokens alike. In the wildcard rows only four tokens are scored; were only those counted,
  // the bar would be -11 and -11.9 would fail.
  const Case cases[] = {
      {5, -11.9f, -10.0f, true},   {5, -12.1f, -10.0f, false},  // -10 less 2 for two tokens past the third
      {3, -9.9f, -10.0f, true},    {3, -10.1f, -10.0f, false},
      {2, -9.9f, -10.0f, true},    {2, -10.1f, -10.0f, false},
      {5, -14.9f, std::nullopt, true}, {5, -15.1f, std::nullopt, false},
      {3, -14.9f, std::nullopt, true}, {3, -15.1f, std::nullopt, false},
      {3, -11.9f, -12.0f, true},   {3, -12.1f, -12.0f, false},
      {5, -11.9f, -10.0f, true, true}, {5, -12.1f, -10.0f, false, true},  // the wildcard lowers the bar too
  };
  for (const Case& c : cases) {
    EXPECT_EQ(found(c.tokens, c.score, c.minScore, c.wildcard), c.found)
        << c.tokens << " tokens at " << c.score << " with " << c.minScore.value_or(NAN) << (c.wildcard ? ", a wildcard" : "");
  }
}

TEST_F(CtcKeywordSpotting, TheTermLoopSkipsShortTermsAndTermsWithoutIds) {
  // Blank leads except on frame 2, which holds token 1, and frame 3, which holds token 2. A match
  // scores (0 + 0) / 2 = 0 and spans frames 2 to 4, the end being exclusive.
  Matrix m(6, std::vector<float>{0.0f, -50.0f, -50.0f});
  m[2] = {-50.0f, 0.0f, -50.0f};
  m[3] = {-50.0f, -50.0f, 0.0f};
  CtcKeywordSpotter spotter(planted("r2-f32-btv-raw-len"), 0);
  spotter.debugMode = true;
  CustomVocabularyContext context;
  const std::vector<std::int64_t> ids{1, 2};
  // Token ids may come as the fourth or the fifth argument. "Other" has only the fourth and is
  // found through it. "Empty" has both, and its empty fifth list wins: the term is skipped instead
  // of falling back to the fourth. Detections follow the order of this list.
  context.terms = {
      CustomVocabularyTerm("ab", std::nullopt, std::nullopt, ids),
      CustomVocabularyTerm("Empty", std::nullopt, std::nullopt, ids, std::vector<std::int64_t>{}),
      CustomVocabularyTerm("None"),
      CustomVocabularyTerm("e\u0301te\u0301", std::nullopt, std::nullopt, std::nullopt, ids),  // three characters
      CustomVocabularyTerm("Other", std::nullopt, std::nullopt, ids),
  };
  const auto result = spotter.spotKeywords(m, 0.5, context);
  EXPECT_TRUE(logged("  Skipping 'ab': too short (2 < 3 chars)"));
  ASSERT_EQ(result.detections.size(), 2u);
  EXPECT_EQ(result.detections[0].term.text(), "e\u0301te\u0301");
  EXPECT_EQ(result.detections[1].term.text(), "Other");
  for (const auto& d : result.detections) {
    EXPECT_EQ(d.score, 0.0f);
    EXPECT_EQ(d.startFrame, 2);
    EXPECT_EQ(d.endFrame, 4);
    // Times are frames times the frame duration handed in: 2 * 0.5 = 1.0 and 4 * 0.5 = 2.0, so the
    // end time is that of the exclusive end frame.
    EXPECT_DOUBLE_EQ(d.startTime, 1.0);
    EXPECT_DOUBLE_EQ(d.endTime, 2.0);
    EXPECT_EQ(d.totalFrames, 6);
  }
  EXPECT_EQ(result.totalFrames, 6);
  EXPECT_EQ(result.logProbs, m);
  EXPECT_EQ(result.frameDuration, 0.5);
  // Nothing to search: the given frame duration, no frames.
  const auto empty = spotter.spotKeywords(Matrix{}, 0.25, context);
  EXPECT_TRUE(empty.detections.empty());
  EXPECT_EQ(empty.totalFrames, 0);
  EXPECT_EQ(empty.frameDuration, 0.25);
  // An empty recording has no frame length to derive, so its duration is 0.0, while the matrix
  // overload above returns the 0.25 it was given.
  const auto silent = spotter.spotKeywords(std::vector<float>{}, context);
  EXPECT_TRUE(silent.detections.empty());
  EXPECT_EQ(silent.frameDuration, 0.0);
  EXPECT_TRUE(silent.logProbs.empty());
  EXPECT_EQ(spotter.computeLogProbs({}).totalFrames, 0);
}

TEST_F(CtcKeywordSpotting, ScoreWindowSearchesOneFrameRange) {
  Matrix m(8, std::vector<float>{0.0f, -9.0f, -9.0f});
  // Token 1 is good only on frame 5 and token 2 only on frame 6. The best span is 5 to 7, end
  // exclusive, with (-1 - 2) / 2 = -1.5; any other pair includes at least one -9.
  m[5] = {-9.0f, -1.0f, -9.0f};
  m[6] = {-9.0f, -9.0f, -2.0f};
  const CtcKeywordSpotter spotter(planted("r2-f32-btv-raw-len"), 0);
  const std::vector<std::int64_t> tokens{1, 2};
  const float minusInfinity = -std::numeric_limits<float>::infinity();
  using Result = std::tuple<std::int64_t, std::int64_t, float>;
  // Ranges that cannot hold the tokens return their start twice with minus infinity: here the end
  // lies before the start, next there are no tokens, then one frame is offered for two tokens.
  EXPECT_EQ(spotter.scoreWindow(m, tokens, 50, 40), (Result{50, 50, minusInfinity}));
  EXPECT_EQ(spotter.scoreWindow(m, {}, 2, 7), (Result{2, 2, minusInfinity}));
  EXPECT_EQ(spotter.scoreWindow(m, tokens, 6, 7), (Result{6, 6, minusInfinity}));
  // Absolute frames; the range clamps to the matrix.
  EXPECT_EQ(spotter.scoreWindow(m, tokens, 3, 100), (Result{5, 7, -1.5f}));
  // A negative start is raised to 0, and the frames returned still count from the start of the
  // matrix.
  EXPECT_EQ(spotter.scoreWindow(m, tokens, -4, 8), (Result{5, 7, -1.5f}));
  // Inside [0, 6) no good second token follows a first: every pair of poor
  // ones ties, and the earliest end wins.
  EXPECT_EQ(spotter.scoreWindow(m, tokens, 0, 6), (Result{0, 2, -9.0f}));
  // Wildcards do not count in the average: k on 5, the wildcard on 6, m on 7.
  EXPECT_EQ(spotter.scoreWindow(m, std::vector<std::int64_t>{1, -1, 2}, 0, 8), (Result{5, 8, -5.0f}));
}

TEST_F(CtcKeywordSpotting, ModelsWithoutTheExpectedFeaturesFail) {
  const std::pair<const char*, std::string> cases[] = {
      {"no-mel-features", "Missing melspectrogram_features from CTC MelSpectrogram model"},
      {"mel-length-zero", "Invalid mel_length for CTC encoder input"},
      {"no-head", "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)"},
      {"head-rank-2", "Unexpected CTC output rank: [20, 6]"},
      {"head-rank-5", "Unexpected CTC output rank: [1, 20, 6, 1, 1]"},
  };
  for (const auto& [folder, message] : cases) {
    // Loading stands outside the try block, so these pairs must load without an error. Their fault
    // may surface only when audio is run through them.
    const CtcKeywordSpotter spotter(CtcModels::loadDirect(brokenCtcPair(folder), CtcModelVariant::ctc110m), 5);
    try {
      spotter.computeLogProbs(std::vector<float>(16000, 0.0f));
      // Reached only when no exception came; without it a model that is accepted would pass the
      // test silently.
      ADD_FAILURE() << folder;
    } catch (const ASRError& error) {
      EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed) << folder;
      EXPECT_EQ(error.message(), message);
      EXPECT_EQ(std::string(error.what()), "ASR processing failed: " + message);
    }
  }
}

TEST_F(CtcKeywordSpotting, SettingsThatGiveNoWindowFailInsteadOfLooping) {
  struct Case {
    int maxModelSamples, chunkOverlapSamples, sampleRate;
  };
  // An overlap equal to the window gives a stride of 0, and a larger one a negative stride, so the
  // window start would never move forward. An overlap of -1 gives a stride of 240,001, which skips
  // a sample between windows. The sample rate divides the frame duration, so 0 cannot be used.
  const Case cases[] = {{0, 0, 16000}, {-5, 0, 16000}, {240000, 240000, 16000}, {240000, 300000, 16000},
                        {240000, -1, 16000}, {240000, 32000, 0}, {240000, 32000, -16000}};
  for (const Case& c : cases) {
    CtcKeywordSpotter spotter(planted("full-window"), 1024);
    spotter.maxModelSamples = c.maxModelSamples;
    spotter.chunkOverlapSamples = c.chunkOverlapSamples;
    spotter.sampleRate = c.sampleRate;
    const std::string expected = "Invalid CTC spotter settings: maxModelSamples=" + std::to_string(c.maxModelSamples) +
                                 ", chunkOverlapSamples=" + std::to_string(c.chunkOverlapSamples) +
                                 ", sampleRate=" + std::to_string(c.sampleRate) +
                                 " (need maxModelSamples >= 1, 0 <= chunkOverlapSamples < maxModelSamples, "
                                 "sampleRate >= 1)";
    // 100 samples fit into one window of 240,000 and need no stride, yet the settings are refused
    // for them too. A bad setting thus shows on the first short recording and not only on a long
    // one.
    for (const std::size_t samples : {std::size_t{100}, std::size_t{500000}}) {
      try {
        spotter.spotKeywords(std::vector<float>(samples, 0.0f), CustomVocabularyContext{});
        ADD_FAILURE() << c.maxModelSamples << "/" << c.chunkOverlapSamples << "/" << c.sampleRate;
      } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        EXPECT_EQ(error.message(), expected);
      }
    }
    // No audio, nothing to refuse.
    EXPECT_EQ(spotter.computeLogProbs({}).totalFrames, 0);
  }
}

TEST_F(CtcKeywordSpotting, DebugModeDescribesOneWindow) {
  CtcKeywordSpotter spotter(planted("r2-f32-btv-raw-len"), 5);
  spotter.debugMode = true;
  std::vector<float> audio = plantedAudio(normalisedRows(20, 6, 5), 130000);
  // The middle sample of 130,000 is number 65,000, where the logged group of five begins. The
  // planted values fill only the first 120 samples, so these two stand out among zeros.
  audio[65000] = 0.5f;
  audio[65002] = -0.25f;
  spotter.computeLogProbs(audio);
  const auto lines = spotterLines();
  // Guards the fixed indices below. They also pin the order of the messages, so a new debug line
  // among the first ten moves those after it.
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[0].rfind("  Audio input: count=130000/240000, abs_max=", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "  mid_5=[0.5000, 0.0000, -0.2500, 0.0000, 0.0000]");
  // The features span the full 240,000 samples of a window although the recording is shorter,
  // while mel_length carries the real 130,000.
  EXPECT_EQ(lines[2], "Mel features shape: [1, 240000], mel_length: 130000");
  EXPECT_EQ(lines[3], "CTC outputs available: ctc_head_raw_output=true, ctc_head_output=true");
  EXPECT_EQ(lines[4], "CTC raw output shape: [1, 20, 6]");
  // When a model offers both heads, the raw logits are preferred over the output that has already
  // been through a softmax.
  EXPECT_EQ(lines[5], "Using output: ctc_head_raw_output (raw logits)");
  EXPECT_EQ(lines[6], "[DEBUG] Trimming CTC frames:");
  EXPECT_EQ(lines[7], "[DEBUG]   totalFrames=20, sampleCount=130000, maxModelSamples=240000");
  // 240,000 / 20 gives 12,000 samples a frame, and 130,000 / 12,000 = 10.83 rounds up to 11.
  EXPECT_EQ(lines[8], "[DEBUG]   samplesPerFrame=12000.00, validFrames=11, clampedFrames=11");
  EXPECT_EQ(lines[9], "Log-probs: 11 frames (total: 20), vocab size: 6");
  // Without a mel_length output the features' last extent stands in.
  sink_->clear();
  CtcKeywordSpotter soft(planted("r1-f16-bv1t-soft-nolen"), 5);
  soft.debugMode = true;
  soft.computeLogProbs(audio);
  EXPECT_TRUE(logged("Mel features shape: [240000], mel_length: 240000"));
  EXPECT_TRUE(logged("CTC outputs available: ctc_head_raw_output=false, ctc_head_output=true"));
  EXPECT_TRUE(logged("CTC raw output shape: [1, 6, 1, 20]"));
  EXPECT_TRUE(logged("Using output: ctc_head_output (post-softmax)"));
}

}  // namespace
