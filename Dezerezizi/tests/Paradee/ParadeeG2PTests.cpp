/*
 * Checks the route from a word or job to its phonemes: a lexicon lookup first, then a model fed
 * with encoded rows whose output ids are read back and decoded. The fixture's echo model spells
 * its input row back, so an expected string shows which tag, contexts and letters were sent, and
 * the recorded shapes show how many predictions ran and how they were batched. Other tests call
 * encodeRow, readBest and decodeBest directly to pin the edge cases of each stage. Failures along
 * the way end as a ParadeeError.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "Dezerezizi/Paradee/ParadeeError.h"
#include "Dezerezizi/Paradee/ParadeeG2P.h"
#include "Dezerezizi/tests/Paradee/ParadeeTestSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/ml/testing/ModelFolderWriter.h"

namespace dezerezizi {
namespace {

using paradee_test::Predictions;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::ml::Shape;

using paradee_test::echoed;

// Runs the jobs as French and hands back the error they raise. Exceptions of other types are not
// caught, so a failure that was not wrapped breaks the test instead of passing as an expected one.
ParadeeError predictionError(const ParadeeG2P& g2p, const std::vector<ParadeeG2P::Job>& jobs) {
  try {
    g2p.phonemizeJobs(jobs, ParadeeLanguage::french);
  } catch (const ParadeeError& error) {
    return error;
  }
  ADD_FAILURE() << "no error";
  return ParadeeError::notInitialized();
}

class ParadeeG2PTest : public ::testing::Test {
 protected:
  // Must stay ahead of echo: members are initialized in declaration order, and counted takes
  // predictions as an argument. GoogleTest creates a new fixture for each test, so each one starts
  // with its own record.
  Predictions predictions;
  ParadeeG2P echo = paradee_test::counted(predictions, "echo");
};

TEST_F(ParadeeG2PTest, PhonemizeTakesWordsFromTheEnglishLexiconOrTheModel) {
  struct Case {
    std::string word;
    bool british;
    // nullopt means that phonemize declines the word, which differs from an engaged result without
    // any phonemes.
    std::optional<std::string> phonemes;
    std::size_t predictions;
  };
  // Words with a decimal digit and words made only of marks are declined without a prediction. A
  // fraction such as one half is no decimal digit, so it is sent to the model, where it becomes
  // <unk>. Marks around a word are dropped, so "-zork." is sent as zork, while the hyphens inside
  // "rock-n-roll" stay and take a position each.
  const Case cases[] = {
      {"3rd", false, std::nullopt, 0},
      {"٣rd", false, std::nullopt, 0},  // any decimal digit
      {"\u00BD", false, echoed("en-us", "#", "<unk>", "#"), 1},
      {"'cause,", false, "kˈɔz", 0},
      {"CAUSE", false, "kˈɔz", 0},
      {"---", false, std::nullopt, 0},
      {"....", false, std::nullopt, 0},
      {"'", false, std::nullopt, 0},
      {"uh", false, "", 0},
      {"hello", false, "həlˈo", 0},
      {"hello", true, "həlˈəʊ", 0},
      {"Apple", false, "ˈɛpəl", 0},
      {"-zork.", false, echoed("en-us", "#", "zork", "#"), 1},
      {"zork", true, echoed("en-gb", "#", "zork", "#"), 1},
      {"rock-n-roll", false, echoed("en-us", "#", "rock<unk>n<unk>roll", "#"), 1},  // "-" has no input id
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // Cleared for each case, so the count below belongs to this word alone.
    predictions.shapes->clear();
    EXPECT_EQ(echo.phonemize(c.word, c.british), c.phonemes);
    EXPECT_EQ(predictions.shapes->size(), c.predictions);
  }
}

TEST_F(ParadeeG2PTest, AFractionGoesToTheLexiconBeforeTheModel) {
  // Works on a copy, so the added entry does not reach the data that echo uses.
  auto data = std::make_shared<ParadeeG2PData>(echo.data());
  // Written straight into the lower-cased map, since that map is derived while parsing and this is
  // the table English lookups go through.
  data->englishLowercased["en-us"]["\u00BD"] = "haf";
  const ParadeeG2P g2p = paradee_test::counted(predictions, "echo", data);
  EXPECT_EQ(g2p.phonemize("\u00BD", false), "haf");
  EXPECT_TRUE(predictions.shapes->empty());
}

TEST_F(ParadeeG2PTest, JobsTakeTheInContextEntryThenTheWordEntryThenTheModel) {
  auto data = std::make_shared<ParadeeG2PData>(echo.data());
  auto& fr = data->lexicon["fr"];
  fr.words = {{"bonjour", "b1"}, {"Bonjour", "B2"}, {"vide", ""}, {"le", "lə"}};
  // The key order is word, left context, right context, the same as the fields of a Job.
  fr.inContext = {{"le\t#\ta", ""}, {"le\tz\t#", "lz"}, {"vide\t#\t#", "v"}};
  const ParadeeG2P g2p = paradee_test::counted(predictions, "echo", data);
  const std::vector<ParadeeG2P::Job> jobs = {
      {"le", "#", "a"},                              // empty in-context value: the word entry
      {"le", "z", "#"},                              // in context
      {"vide", "#", "a"},                            // empty word value, used as is
      {"vide", "#", "#"},                            // in context beats the empty word value
      {"Bonjour", "#", "#"},                         // case-sensitive keys
      {"bonjour", "#", "#"}, {"BONJOUR", "#", "#"},  // no entry: the model lower-cases it
  };
  // Results keep the order of the jobs, although the last one comes from the model and the others
  // from the tables.
  const std::vector<std::string> expected = {"lə", "lz", "", "v", "B2", "b1", echoed("fr", "#", "bonjour", "#")};
  EXPECT_EQ(g2p.phonemizeJobs(jobs, ParadeeLanguage::french), expected);
  // Of the seven jobs only "BONJOUR" is left for the model: one row of 7 letters plus 5 fixed
  // positions, so 12 columns.
  EXPECT_EQ(*predictions.shapes, (std::vector<Shape>{{1, 12}}));
  // Without a lexicon for the language every job goes to the model.
  predictions.shapes->clear();
  // Done before noSpanish is built, and g2p is not called again after this edit.
  data->lexicon.erase("es");
  const ParadeeG2P noSpanish = paradee_test::counted(predictions, "echo", data);
  EXPECT_EQ(noSpanish.phonemizeJobs({{"el", "#", "#"}}, ParadeeLanguage::spanish),
            (std::vector<std::string>{echoed("es", "#", "el", "#")}));
  EXPECT_EQ(predictions.shapes->size(), 1u);
}

TEST_F(ParadeeG2PTest, UnresolvedJobsShareBatchesOf64InJobOrder) {
  std::vector<ParadeeG2P::Job> jobs;
  std::vector<std::string> expected;
  for (int i = 0; i < 65; ++i) {
    std::string word = "w";
    // Word lengths cycle from 1 to 7 letters, so rows within one batch differ in length and have
    // to be padded. Job 64 has 64 % 7 = 1 extra letter, giving the two-letter row that stands
    // alone in the second batch.
    for (int k = 0; k < i % 7; ++k) word += static_cast<char>('a' + (i + k) % 26);
    // Alternating the right context makes a result that lands on the wrong job visible even
    // between words of equal length.
    jobs.push_back({word, "#", i % 2 ? "x" : "#"});
    expected.push_back(echoed("fr", "#", word, i % 2 ? "x" : "#"));
  }
  EXPECT_EQ(echo.phonemizeJobs(jobs, ParadeeLanguage::french), expected);
  // Each batch is padded to its own longest row: 7 letters + 5, and 2 + 5.
  EXPECT_EQ(*predictions.shapes, (std::vector<Shape>{{64, 12}, {1, 7}}));
  predictions.shapes->clear();
  // Empty requests return empty results and must not reach the model, which the check on the
  // recorded shapes confirms.
  EXPECT_TRUE(echo.phonemizeJobs({}, ParadeeLanguage::french).empty());
  EXPECT_TRUE(echo.runNeural({}).empty());
  EXPECT_TRUE(predictions.shapes->empty());
}

TEST_F(ParadeeG2PTest, RowsCarryTheTagTheContextsAndAtMost60Scalars) {
  // Of the 100 letters the first 60 are sent, and the 5 fixed positions bring the row to 65. The
  // surplus is dropped without an error.
  const std::string letters = std::string(100, 'q');
  EXPECT_EQ(echo.phonemizeJobs({{letters, "#", "#"}}, ParadeeLanguage::hindi),
            (std::vector<std::string>{echoed("hi", "#", std::string(60, 'q'), "#")}));
  EXPECT_EQ(*predictions.shapes, (std::vector<Shape>{{1, 65}}));

  const auto& data = echo.data();
  const auto id = [&](char32_t scalar) { return data.inputs.at(scalar); };
  const auto special = [&](const std::string& symbol) { return data.specials.at(symbol); };
  // The arguments are left context, word, right context, while a Job starts with its word. The row
  // is tag, left context, <s1>, word, <s2>, right context, which is where the 5 positions besides
  // the letters come from. Here the 4 scalars of the word are lower-cased, the snowman has no id
  // and becomes <unk>, and the row has 9 ids.
  const std::vector<std::int32_t> row = echo.encodeRow(ParadeeLanguage::spanish, "i\u0307", "MoT\u2603", "x");
  const std::vector<std::int32_t> expected = {special("<es>"), special("<unk>"), special("<s1>"), id(U'm'), id(U'o'),
                                              id(U't'),        special("<unk>"), special("<s2>"), id(U'x')};
  EXPECT_EQ(row, expected);
  // A context that lower-cases to two scalars is sent as the fallback.
  EXPECT_EQ(echo.phonemizeJobs({{"ab", "i\u0307", "\u00E9"}, {"ab", "\u00E9", "xy"}}, ParadeeLanguage::french),
            (std::vector<std::string>{echoed("fr", "<unk>", "ab", "\u00E9"), echoed("fr", "\u00E9", "ab", "<unk>")}));
  EXPECT_EQ(echo.fallbackId(), special("<unk>"));
  EXPECT_EQ(echo.inputIds(U"a\u2603"), (std::vector<std::int32_t>{id(U'a'), special("<unk>")}));
}

TEST_F(ParadeeG2PTest, DecodingCountsRepeatsOnceAndDropsIdsOutsideTheAlphabet) {
  const auto& out = echo.data().outputs;
  const auto count = static_cast<std::int32_t>(out.size());
  struct Case {
    std::vector<std::int32_t> ids;
    std::string text;
  };
  // Id 0 is the blank: it adds no text but separates repeats. In the first case 5, 5 gives one
  // symbol, the blank ends the run, the next 5 gives a second one and 7 follows. Ids outside the
  // alphabet act the same way, and they must be filtered before they are used as an index, down to
  // the smallest int32.
  const Case cases[] = {
      {{0, 5, 5, 0, 5, 7}, out[5] + out[5] + out[7]},
      {{5, 5, 5}, out[5]},
      {{5, -3, 5}, out[5] + out[5]},     // a negative id is dropped and ends the run
      {{5, count, 5}, out[5] + out[5]},  // so is one past the alphabet
      {{-1, -1, 0, 0}, ""},
      {{std::numeric_limits<std::int32_t>::min(), 6}, out[6]},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(echo.decodeBest(c.ids), c.text);
}

// A [2, 6] "best" over storage of the given type with the given strides.
template <class T>
MultiArray bestArray(const std::vector<T>& values, Shape shape, Shape strides, std::vector<T>& storage) {
  // The array is built over storage.data(), so storage has to outlive it and must not be assigned
  // again while it is in use. That is why each array in these tests has a vector of its own.
  // Strides count elements, not bytes: {6, 1} describes two dense rows of 6.
  storage = values;
  return MultiArray(storage.data(), std::move(shape), platform::ml::dataTypeOf<T>(), std::move(strides));
}

platform::ml::DictionaryFeatureProvider output(MultiArray best) {
  return platform::ml::DictionaryFeatureProvider({{"best", std::move(best)}});
}

TEST(ParadeeReadBest, ReadsThroughStridesAndTruncatesFloats) {
  // Each input position owns 3 output positions. The second row is therefore cut to 3 ids, and
  // whatever follows them in the buffer must not appear in the result.
  const std::vector<std::size_t> lengths = {2, 1};  // 6 and 3 positions
  const std::vector<std::vector<std::int32_t>> expected = {{1, 0, 2, 3, 0, 4}, {5, 6, 7}};
  std::vector<std::int32_t> dense;
  EXPECT_EQ(ParadeeG2P::readBest(
                output(bestArray<std::int32_t>({1, 0, 2, 3, 0, 4, 5, 6, 7, 9, 9, 9}, {2, 6}, {6, 1}, dense)), lengths),
            expected);
  // Rows 10 apart and positions 1 apart inside a larger buffer.
  std::vector<std::int32_t> padded;
  // The filler -99 makes a read that ignores the strides show up, since row 1 starts at element 10
  // and not at 6.
  std::vector<std::int32_t> paddedValues(20, -99);
  const std::int32_t rows[2][6] = {{1, 0, 2, 3, 0, 4}, {5, 6, 7, -1, -1, -1}};
  for (int b = 0; b < 2; ++b) {
    for (int j = 0; j < 6; ++j) paddedValues[static_cast<std::size_t>(b * 10 + j)] = rows[b][j];
  }
  EXPECT_EQ(ParadeeG2P::readBest(output(bestArray(paddedValues, {2, 6}, {10, 1}, padded)), lengths), expected);
  // Column-major: positions 2 apart, rows next to each other.
  std::vector<std::int32_t> transposed;
  std::vector<std::int32_t> columnValues(12);
  for (int b = 0; b < 2; ++b) {
    // Position j of row b sits at j * 2 + b, so position 2 of row 1 is element 5.
    for (int j = 0; j < 6; ++j) columnValues[static_cast<std::size_t>(j * 2 + b)] = rows[b][j];
  }
  EXPECT_EQ(ParadeeG2P::readBest(output(bestArray(columnValues, {2, 6}, {1, 2}, transposed)), lengths), expected);
  // Floats go toward zero: 1.99 is 1 and -0.5 is the blank.
  std::vector<float> floats;
  EXPECT_EQ(
      ParadeeG2P::readBest(output(bestArray<float>({1.99f, -0.5f, 2.0f, 3.75f, 0.25f, 4.5f, 5.1f, 6.9f, 7.0f, 0, 0, 0},
                                                   {2, 6}, {6, 1}, floats)),
                           lengths),
      expected);
  // -2147483648 is exactly representable as a float and equals the smallest int32, so the lower
  // end of the range is accepted. Negative ids are passed on here and dropped later by decodeBest.
  std::vector<float> negative;
  EXPECT_EQ(
      ParadeeG2P::readBest(output(bestArray<float>({-1.5f, -2147483648.0f, 0, 0, 0, 0}, {1, 6}, {6, 1}, negative)),
                           std::vector<std::size_t>{2}),
      (std::vector<std::vector<std::int32_t>>{{-1, std::numeric_limits<std::int32_t>::min(), 0, 0, 0, 0}}));
  // A third dimension is read at index 0.
  std::vector<std::int32_t> deep;
  // With strides {6, 2, 1} position j is element 2 * j, giving 1, 0, 2. The nines lie at index 1
  // of the third dimension.
  EXPECT_EQ(ParadeeG2P::readBest(output(bestArray<std::int32_t>({1, 9, 0, 9, 2, 9}, {1, 3, 2}, {6, 2, 1}, deep)),
                                 std::vector<std::size_t>{1}),
            (std::vector<std::vector<std::int32_t>>{{1, 0, 2}}));
}

TEST(ParadeeReadBest, RejectsWhatIsNoOutputOfIds) {
  // Two rows, the longer with 2 input positions, require a shape of [2, at least 6]; the expected
  // messages below spell that out.
  const std::vector<std::size_t> lengths = {2, 1};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<std::int32_t> ints;
  std::vector<std::uint16_t> halves;
  std::vector<float> floats;
  // The storage vectors are declared before cases, so they are destroyed after the arrays built
  // over them.
  std::vector<float> nanStorage, infStorage, bigStorage;
  std::vector<std::int32_t> rank1, oneLine, short5;
  struct Case {
    std::string name;
    // nullopt leaves the provider without any output.
    std::optional<MultiArray> best;
    std::string text;
  };
  const std::string shapeText = "G2P output 'best' has shape ";
  std::vector<Case> cases;
  cases.push_back({"missing", std::nullopt, "G2P output 'best' missing"});
  cases.push_back({"float16", bestArray<std::uint16_t>(std::vector<std::uint16_t>(12, 0), {2, 6}, {6, 1}, halves),
                   "G2P output 'best' has data type 65552"});
  cases.push_back({"rank 1", bestArray<std::int32_t>(std::vector<std::int32_t>(12, 0), {12}, {1}, rank1),
                   shapeText + "[12], expected [2, at least 6]"});
  cases.push_back({"one line", bestArray<std::int32_t>(std::vector<std::int32_t>(6, 0), {1, 6}, {6, 1}, oneLine),
                   shapeText + "[1, 6], expected [2, at least 6]"});
  cases.push_back({"short", bestArray<std::int32_t>(std::vector<std::int32_t>(10, 0), {2, 5}, {5, 1}, short5),
                   shapeText + "[2, 5], expected [2, at least 6]"});
  std::vector<float> values(12, 1.0f);
  // Element 4 lies in row 0, within the 6 positions that are read for it, so the bad value is sure
  // to be looked at.
  values[4] = nan;
  cases.push_back({"NaN", bestArray<float>(values, {2, 6}, {6, 1}, nanStorage),
                   "G2P output 'best' holds a value that is not an id"});
  // bestArray copied values into nanStorage, so changing the vector here leaves the NaN case as it
  // was.
  values[4] = -inf;
  cases.push_back({"infinite", bestArray<float>(values, {2, 6}, {6, 1}, infStorage),
                   "G2P output 'best' holds a value that is not an id"});
  // 3.0e9 is finite but above the largest int32, 2147483647, so it has to be refused before the
  // conversion, which would be undefined for it.
  values[4] = 3.0e9f;
  cases.push_back({"too large", bestArray<float>(values, {2, 6}, {6, 1}, bigStorage),
                   "G2P output 'best' holds a value that is not an id"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ml::DictionaryFeatureProvider provider;
    if (c.best) provider.set(c.name == "missing" ? "other" : "best", *c.best);
    try {
      ParadeeG2P::readBest(provider, lengths);
      ADD_FAILURE() << "read";
    } catch (const ParadeeError& error) {
      EXPECT_EQ(error.kind(), ParadeeError::Kind::predictionFailed);
      EXPECT_EQ(error.text(), c.text);
    }
  }
  (void)ints;
  (void)floats;
}

TEST_F(ParadeeG2PTest, ModelOutputsOfEveryKindAreReadOrRejected) {
  const auto data = echo.sharedData();
  // "mot" takes 3 + 5 = 8 input positions and "ab" takes 7, so the batch is 8 wide and the output
  // needs at least 3 * 8 = 24 columns. This is the 24 in the messages below.
  const std::vector<ParadeeG2P::Job> jobs = {{"mot", "#", "#"}, {"ab", "l", "x"}};
  const std::vector<std::string> spelled = {echoed("fr", "#", "mot", "#"), echoed("fr", "l", "ab", "x")};
  // A float32 output must decode to the same text as the integer one.
  EXPECT_EQ(paradee_test::counted(predictions, "echo-float32", data).phonemizeJobs(jobs, ParadeeLanguage::french),
            spelled);
  struct Case {
    std::string folder;
    std::string text;
  };
  const Case cases[] = {
      {"echo-missing", "G2P output 'best' missing"},
      {"echo-float16", "G2P output 'best' has data type 65552"},
      {"echo-rank1", "G2P output 'best' has shape [48], expected [2, at least 24]"},
      {"echo-short", "G2P output 'best' has shape [2, 23], expected [2, at least 24]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const ParadeeError error = predictionError(paradee_test::counted(predictions, c.folder, data), jobs);
    EXPECT_EQ(error.kind(), ParadeeError::Kind::predictionFailed);
    EXPECT_EQ(error.text(), c.text);
  }
}

TEST_F(ParadeeG2PTest, FailuresOfThePredictionAreWrappedAndOwnErrorsPassThrough) {
  const auto data = echo.sharedData();
  // The callback receives the model's input features, and throwing from it imitates a prediction
  // that fails. A foreign exception comes back as a ParadeeError with "G2P: " before its message,
  // while a ParadeeError, as in the next case, keeps its own kind and text.
  const ParadeeG2P failing(data, paradee_test::loadModel("echo"),
                           [](const platform::ml::FeatureProvider&) { throw std::runtime_error("boom"); });
  EXPECT_EQ(predictionError(failing, {{"mot", "#", "#"}}).text(), "G2P: boom");
  const ParadeeG2P own(data, paradee_test::loadModel("echo"),
                       [](const platform::ml::FeatureProvider&) { throw ParadeeError::inputProcessingFailed("mine"); });
  EXPECT_EQ(predictionError(own, {{"mot", "#", "#"}}), ParadeeError::inputProcessingFailed("mine"));

  // A model that wants another input fails inside the runtime.
  auto temp = platform::PrivateTempFolder::create("paradee-g2p-");
  // The graph is valid and loads, but its input is called letters, so the mismatch only appears
  // when a prediction is run.
  const auto folder = platform::ml::test::writeModelFolder(temp.path(), "Other", platform::ml::test::onnxFromText(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (int32[B, L] letters) => (int32[B, L] best) { best = Identity(letters) }
  )"));
  const ParadeeG2P other(data, platform::ml::Model::load(folder));
  const ParadeeError error = predictionError(other, {{"mot", "#", "#"}});
  EXPECT_EQ(error.kind(), ParadeeError::Kind::predictionFailed);
  // rfind with position 0 tests for a prefix. The rest of the message comes from the runtime, so
  // the test only demands that something follows the 5 characters of "G2P: ".
  EXPECT_EQ(error.text().rfind("G2P: ", 0), 0u) << error.text();
  EXPECT_GT(error.text().size(), 5u);

  // The first failing batch ends the request; a later call works again.
  const ParadeeG2P& unchanged = echo;
  // The failing objects were given echo's own data, so a correct answer here also shows that their
  // errors left it usable.
  EXPECT_EQ(unchanged.phonemizeJobs({{"mot", "#", "#"}}, ParadeeLanguage::french),
            (std::vector<std::string>{echoed("fr", "#", "mot", "#")}));
}

TEST_F(ParadeeG2PTest, CopiesShareTheDataAndTheModel) {
  const ParadeeG2P copy = echo;  // NOLINT: the copy is the point
  // Compares the pointers, so equal but separately stored tables would fail this check.
  EXPECT_EQ(copy.sharedData(), echo.sharedData());
  EXPECT_TRUE(copy.model().isSameModel(echo.model()));
  // Calls phonemize through WordG2P, so callers that know only this type get the same lexicon
  // answer.
  const WordG2P& word = copy;
  EXPECT_EQ(word.phonemize("hello", false), "həlˈo");
}

}  // namespace
}  // namespace dezerezizi
