/*
 * Checks how table and voice files in the safetensors format are read, and which dimensions are
 * accepted afterwards. The reader tests build file bytes in memory, write them to a temporary
 * folder, load them and compare either the resulting values or a short text that stands for
 * success or the error. The validation tests use no files: they start from a pair of tables and
 * voice that passes, change it and call validate. Loading and validating are separate steps, so
 * the tiny tables used in the reader tests load without complaint although validate would refuse
 * them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include <nlohmann/json.hpp>

#include "Dezerezizi/Chatterbox/ChatterboxError.h"
#include "Dezerezizi/Chatterbox/ChatterboxTables.h"
#include "Dezerezizi/tests/Chatterbox/ChatterboxTestFiles.h"
#include "Dezerezizi/tests/support/SafetensorsWriter.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi {
namespace {

using chatterboxtest::malformed;
using chatterboxtest::TempFiles;
using testing::SafetensorsLayout;
using testing::SafetensorsTensor;
using Table = ChatterboxTables::Table;
using Voice = ChatterboxTables::Voice;

// What loading gives, as text: the error's description, "parse error" for
// the JSON parser's own error, or the shape of the text table.
std::string outcome(const std::function<std::string()>& load) {
  // Turning success and failure into one string lets a case table compare both the same way. Any
  // other exception, such as a platform file error, passes through and fails the test.
  try {
    return load();
  } catch (const ChatterboxError& error) {
    return error.localizedDescription();
  } catch (const nlohmann::json::parse_error&) {
    return "parse error";
  }
}

std::string shapeOf(const Table& table) { return std::to_string(table.rows) + " x " + std::to_string(table.cols); }

std::vector<float> zeros(std::size_t count) { return std::vector<float>(count, 0.0f); }

// A well-formed second table, so that an error in a Nano case can only come from the text table.
// Its 2 x 2 shape is enough because loading does not compare dimensions with the model's.
SafetensorsTensor smallSpeech() { return testing::f32Tensor("speech_emb", {2, 2}, zeros(4)); }

// A Nano tables file: the given text table and a small speech table.
std::string nanoFile(SafetensorsTensor text) {
  SafetensorsLayout layout;
  layout.tensors.push_back(std::move(text));
  layout.tensors.push_back(smallSpeech());
  return testing::safetensorsBytes(layout);
}

// The expected text is a shape, a success word or an error description, matching what outcome
// returns.
struct ReaderCase {
  std::string name;
  std::string bytes;
  std::string expected;
};

TEST(SafetensorsReader, FormatDefectsAndShapes) {
  using D = testing::SafetensorsDefect;
  // These ready-made defects name their tensor t, which is why their messages say entry t and not
  // text_emb.
  const auto broken = [](D defect) { return testing::brokenSafetensors(defect); };
  // Both tensors are valid here, so the metadata is the only thing that varies. Object, string and
  // array all load, which shows that its content does not matter to the reader.
  const auto withMetadata = [](nlohmann::ordered_json metadata) {
    SafetensorsLayout layout;
    layout.metadata = std::move(metadata);
    layout.tensors.push_back(testing::f32Tensor("text_emb", {1, 3}, zeros(3)));
    layout.tensors.push_back(smallSpeech());
    return testing::safetensorsBytes(layout);
  };
  // Nothing makes the bytes agree with the type or shape, which is what the alignment and mismatch
  // cases need.
  const auto rawText = [](std::string dtype, std::vector<std::int64_t> shape, std::string bytes) {
    return nanoFile(testing::rawTensor("text_emb", std::move(dtype), std::move(shape), std::move(bytes)));
  };
  // A null argument leaves that header field as the writer makes it. The two F32 values take 8
  // bytes, so offsets of 0 and 8.0 are numerically right and are refused only because 8.0 is not a
  // JSON integer. The same holds for the dimension 2.0.
  const auto withOverride = [](nlohmann::ordered_json shape, nlohmann::ordered_json offsets) {
    auto tensor = testing::f32Tensor("text_emb", {2}, zeros(2));
    if (!shape.is_null()) tensor.shapeOverride = std::move(shape);
    if (!offsets.is_null()) tensor.offsetsOverride = std::move(offsets);
    return nanoFile(std::move(tensor));
  };
  const auto f16Table = [](std::vector<std::int64_t> shape) {
    return nanoFile(testing::patternedF16Tensor("text_emb", std::move(shape), 3));
  };
  // With 2^32, the leading dimensions of [big, big, 4] multiply to 2^64 and the row count itself
  // overflows. In [2^62, 4] the rows fit but rows times columns is 2^64. In [big, 2^20] the
  // product 2^52 fits, so that case gets as far as the comparison with the data size.
  const std::int64_t big = std::int64_t{1} << 32;
  // The last dimension becomes the columns and the product of the others the rows: [2, 3, 4] gives
  // 6 x 4, [192] gives 1 x 192, and an empty shape gives 1 x 1. A zero dimension is allowed. For a
  // table of I32, 3 bytes fail the alignment check while 4 bytes reach the dtype check, so
  // alignment comes first. The length past 2^63 is passed as a negative number with the same 64
  // bits.
  const std::vector<ReaderCase> cases = {
      {"seven bytes", broken(D::truncatedHeader), malformed("tables.safetensors: truncated header")},
      {"header length 0", broken(D::emptyHeader), "parse error"},
      {"header not JSON", broken(D::headerNotJson), "parse error"},
      {"negative length", broken(D::negativeHeaderLength), malformed("tables.safetensors: bad JSON header")},
      {"length past the end", broken(D::headerLengthPastEnd), malformed("tables.safetensors: bad JSON header")},
      {"length past 2^63", testing::safetensorsFromParts("{}", "", std::numeric_limits<std::int64_t>::min() + 2),
       malformed("tables.safetensors: bad JSON header")},
      {"array header", broken(D::headerNotObject), malformed("tables.safetensors: bad JSON header")},
      {"offsets past the data", broken(D::offsetsPastData), malformed("tables.safetensors: entry t")},
      {"negative dimension", broken(D::negativeDimension), malformed("tables.safetensors: entry t")},
      {"three offsets", broken(D::threeOffsets), malformed("tables.safetensors: entry t")},
      {"reversed offsets", broken(D::reversedOffsets), malformed("tables.safetensors: entry t")},
      {"entry not an object", broken(D::entryNotObject), malformed("tables.safetensors: entry t")},
      {"dtype not a string", broken(D::dtypeNotString), malformed("tables.safetensors: entry t")},
      {"fractional offset", withOverride(nullptr, nlohmann::ordered_json::array({0, 8.0})),
       malformed("tables.safetensors: entry text_emb")},
      {"fractional dimension", withOverride(nlohmann::ordered_json::array({2.0}), nullptr),
       malformed("tables.safetensors: entry text_emb")},
      {"negative offset", withOverride(nullptr, nlohmann::ordered_json::array({-1, 8})),
       malformed("tables.safetensors: entry text_emb")},
      {"empty entry", testing::safetensorsFromParts(R"({"text_emb": {}})", ""), malformed("tables.safetensors: entry text_emb")},
      {"metadata object", withMetadata({{"format", "pt"}}), "1 x 3"},
      {"metadata string", withMetadata("anything"), "1 x 3"},
      {"metadata array", withMetadata(nlohmann::ordered_json::array({1, {{"a", nullptr}}})), "1 x 3"},
      {"missing tensor", testing::safetensorsFromParts("{}", ""), malformed("missing tensor 'text_emb'")},
      {"I32 of 3 bytes", rawText("I32", {1}, "abc"), malformed("tensor 'text_emb': 3 bytes not 2-aligned")},
      {"F32 of 6 bytes", rawText("F32", {1}, "abcdef"), malformed("tensor 'text_emb': 6 bytes not 4-aligned")},
      {"I32 table", rawText("I32", {1}, "abcd"), malformed("tensor 'text_emb': unsupported dtype I32")},
      {"BF16 table", nanoFile(testing::bf16Tensor("text_emb", {2}, zeros(2))),
       malformed("tensor 'text_emb': unsupported dtype BF16")},
      {"F16 [3, 2] of 12 bytes", nanoFile(testing::f16Tensor("text_emb", {3, 2}, zeros(6))), "3 x 2"},
      {"F16 [3, 2] of 10 bytes", rawText("F16", {3, 2}, std::string(10, '\0')), malformed("tensor 'text_emb' shape/data mismatch")},
      // The shape is checked before any data is read: these bytes would
      // fail their own checks.
      {"rows overflow", rawText("BF16", {big, big, 4}, "abc"), malformed("tensor 'text_emb': shape overflow")},
      {"rows x cols overflow", rawText("BF16", {std::int64_t{1} << 62, 4}, "abc"), malformed("tensor 'text_emb': shape overflow")},
      {"large shape, small data", rawText("F16", {big, std::int64_t{1} << 20}, std::string(4, '\0')), malformed("tensor 'text_emb' shape/data mismatch")},
      {"[1, 1, 1024]", f16Table({1, 1, 1024}), "1 x 1024"},
      {"[2454, 1024]", f16Table({2454, 1024}), "2454 x 1024"},
      {"[1, 34, 1024]", f16Table({1, 34, 1024}), "34 x 1024"},
      {"[192]", f16Table({192}), "1 x 192"},
      {"[2, 3, 4]", f16Table({2, 3, 4}), "6 x 4"},
      {"[1, 1]", f16Table({1, 1}), "1 x 1"},
      {"[]", f16Table({}), "1 x 1"},
      {"[4, 0]", f16Table({4, 0}), "4 x 0"},
  };
  TempFiles files;
  for (const auto& c : cases) {
    // The file name matters, because header and entry errors begin with it.
    const auto path = files.write("tables.safetensors", c.bytes);
    // The load runs inside the lambda so that outcome can catch what it throws.
    EXPECT_EQ(outcome([&] { return shapeOf(ChatterboxTables::Nano::load(path).textEmb); }), c.expected) << c.name;
  }
}

TEST(SafetensorsReader, VoiceTensorsAndTheirDtypes) {
  // The other three tensors are valid, so only the prompt tokens decide the result. The
  // conditioning is just 4 wide, which loading accepts and validate would not.
  const auto voiceWith = [](SafetensorsTensor promptToken) {
    SafetensorsLayout layout;
    layout.tensors.push_back(testing::f32Tensor("t3_cond_emb", {1, 2, 4}, zeros(8)));
    layout.tensors.push_back(testing::f32Tensor("prompt_feat", {1, 2, 80}, zeros(160)));
    layout.tensors.push_back(std::move(promptToken));
    layout.tensors.push_back(testing::f32Tensor("embedding", {1, 192}, zeros(192)));
    return testing::safetensorsBytes(layout);
  };
  // The I64 value 1 would fit in 32 bits, yet the case expects a refusal: the reader goes by the
  // declared type and does not narrow.
  const std::vector<std::int64_t> longs = {1};
  const std::vector<std::int32_t> ints = {7};
  const std::vector<ReaderCase> cases = {
      {"I32 tokens", voiceWith(testing::i32Tensor("prompt_token", {1}, ints)), "loaded"},
      {"I64 tokens", voiceWith(testing::i64Tensor("prompt_token", {1}, longs)),
       malformed("tensor 'prompt_token': expected I32, got I64")},
      {"F32 tokens", voiceWith(testing::f32Tensor("prompt_token", {1}, zeros(1))),
       malformed("tensor 'prompt_token': expected I32, got F32")},
      {"6-byte I32 tokens", voiceWith(testing::rawTensor("prompt_token", "I32", {1}, "abcdef")),
       malformed("tensor 'prompt_token': 6 bytes not 4-aligned")},
  };
  TempFiles files;
  for (const auto& c : cases) {
    const auto path = files.write("voice-default.safetensors", c.bytes);
    // The loaded voice is dropped, since these cases ask only whether loading throws.
    EXPECT_EQ(outcome([&] {
                Voice::load(path);
                return std::string("loaded");
              }),
              c.expected)
        << c.name;
  }
}

TEST(SafetensorsReader, ValuesArriveExactlyAtAnyAlignment) {
  // More values than one conversion chunk, at an odd data offset.
  std::vector<float> values(9000);
  // Quarter steps from -7 to 17 are exact in half precision. The pattern repeats every 97 values,
  // so a block written at the wrong place, for example 1000 values off, would not line up with it.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 97) * 0.25f - 7.0f;
  // The largest 32-bit integer has no exact float form, so it would change if tokens were
  // converted through float.
  const std::vector<std::int32_t> tokens = {3, -4, 2147483647};
  std::vector<float> embedding(192);
  // Fractions such as 1/3 need the full float precision, so a detour through half precision would
  // show in the exact comparison below.
  for (std::size_t i = 0; i < embedding.size(); ++i) embedding[i] = 1.0f / static_cast<float>(i + 1);
  std::vector<float> features(2 * 3 * 80);
  for (std::size_t i = 0; i < features.size(); ++i) features[i] = static_cast<float>(i) - 100.5f;
  // Both passes expect identical values, so the data's position in the file must not affect the
  // result.
  for (const bool aligned : {true, false}) {
    SafetensorsLayout layout;
    layout.alignHeader = aligned;
    layout.metadata = nlohmann::ordered_json{{"x", "1"}};  // an odd header length unaligned
    layout.tensors.push_back(testing::f16Tensor("t3_cond_emb", {1, 9, 1000}, values));
    layout.tensors.push_back(testing::f32Tensor("prompt_feat", {1, 6, 80}, features));
    layout.tensors.push_back(testing::i32Tensor("prompt_token", {1, 3}, tokens));
    // The extra leading dimensions are flattened away: the voice holds a plain list of 192 values.
    layout.tensors.push_back(testing::f32Tensor("embedding", {1, 1, 192}, embedding));
    TempFiles files;
    const auto path = files.write("voice.safetensors", testing::safetensorsBytes(layout));
    // The data follows an 8-byte length and the header, so an odd header length puts the data at
    // an odd offset. This guards the test itself: if the header text changed length, the unaligned
    // pass could silently become aligned.
    ASSERT_EQ(testing::safetensorsHeader(layout).size() % 2 == 0, aligned) << "the case must test both alignments";
    const auto voice = Voice::load(path);
    EXPECT_EQ(voice.condEmb.rows, 9);
    EXPECT_EQ(voice.condEmb.cols, 1000);
    // The loop below indexes by the source's length, so a shorter result has to stop the test
    // here.
    ASSERT_EQ(voice.condEmb.values.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      // The values were stored as halves, so the comparison is with the rounded value and must be
      // exact.
      ASSERT_EQ(voice.condEmb.values[i], platform::onnxrt::roundToHalf(values[i])) << i;
    }
    EXPECT_EQ(voice.promptFeat.values, features);
    EXPECT_EQ((std::pair{voice.promptFeat.rows, voice.promptFeat.cols}), (std::pair<std::int64_t, std::int64_t>{6, 80}));
    EXPECT_EQ(voice.promptTokens, tokens);
    EXPECT_EQ(voice.embedding, embedding);
  }
}

TEST(SafetensorsReader, ReadErrorsPassUnchanged) {
  TempFiles files;
  // Nothing has been written to the folder, so the read fails. The platform's error must arrive
  // with its own domain and code, not wrapped in a ChatterboxError, which this catch is not
  // written for.
  try {
    ChatterboxTables::load(files.path() / "tables.safetensors");
    ADD_FAILURE() << "loaded a missing file";
  } catch (const platform::PlatformError& error) {
    EXPECT_TRUE(error.is(platform::ErrorDomain::file, platform::fileError::readNoSuchFile)) << error.what();
  }
}

// Tables and a voice that pass the checks, as rows and columns only.
ChatterboxTables multilingualTables() {
  // The order is text, speech, text positions, speech positions. The values stay empty because
  // validate accepts these tables on rows and columns alone.
  return {{2454, 1024, {}}, {8194, 1024, {}}, {256, 1024, {}}, {1024, 1024, {}}};
}
// The Nano engine has no position tables, and both of its tables are 768 wide.
ChatterboxTables::Nano nanoTables() { return {{50276, 768, {}}, {6563, 768, {}}}; }
// Width is the only dimension that differs between the engines' voices. The 34 conditioning rows
// are arbitrary, since a case with 500 rows passes too.
Voice voiceOf(std::int64_t width, std::int64_t featureRows, std::size_t tokens) {
  Voice voice;
  voice.condEmb = {34, width, {}};
  voice.promptFeat = {featureRows, 80, {}};
  voice.promptTokens.assign(tokens, 1);
  voice.embedding.assign(192, 0.0f);
  return voice;
}

std::optional<std::string> validationError(const std::function<void()>& validate) {
  return chatterboxtest::chatterboxErrorOf(validate);
}

TEST(ChatterboxTablesValidation, MultilingualChecksFailEachRowInTurn) {
  const auto tablesError = malformed("tables dimensions mismatch");
  const auto voiceError = malformed("voice dimensions mismatch");
  struct Case {
    std::string name;
    // Each change gets a valid pair by reference, so whatever it alters is the sole reason for an
    // error.
    std::function<void(ChatterboxTables&, Voice&)> change;
    std::optional<std::string> expected;
  };
  // Widths must match exactly, while row counts are minimums: 3000 text rows pass and 2453 fail.
  // Feature rows must be twice the tokens, so 301 rows with 150 tokens fail. The pair 1002 and 501
  // keeps that ratio but is refused for its size, while 1000 and 500 still pass. When tables and
  // voice are both wrong, the tables error is reported.
  const std::vector<Case> cases = {
      {"as shipped", [](auto&, auto&) {}, std::nullopt},
      {"larger tables", [](auto& t, auto&) { t.textEmb.rows = 3000, t.speechEmb.rows = 9000, t.textPos.rows = 300, t.speechPos.rows = 2000; }, std::nullopt},
      {"text width", [](auto& t, auto&) { t.textEmb.cols = 1023; }, tablesError},
      {"speech width", [](auto& t, auto&) { t.speechEmb.cols = 1025; }, tablesError},
      {"text position width", [](auto& t, auto&) { t.textPos.cols = 768; }, tablesError},
      {"speech position width", [](auto& t, auto&) { t.speechPos.cols = 1; }, tablesError},
      {"text rows", [](auto& t, auto&) { t.textEmb.rows = 2453; }, tablesError},
      {"speech rows", [](auto& t, auto&) { t.speechEmb.rows = 8193; }, tablesError},
      {"text position rows", [](auto& t, auto&) { t.textPos.rows = 255; }, tablesError},
      {"speech position rows", [](auto& t, auto&) { t.speechPos.rows = 1023; }, tablesError},
      {"tables before the voice", [](auto& t, auto& v) { t.textEmb.rows = 1, v.embedding.clear(); }, tablesError},
      {"conditioning width", [](auto&, auto& v) { v.condEmb.cols = 768; }, voiceError},
      {"any conditioning rows", [](auto&, auto& v) { v.condEmb.rows = 500; }, std::nullopt},
      {"feature width", [](auto&, auto& v) { v.promptFeat.cols = 81; }, voiceError},
      {"1000 rows, 500 tokens", [](auto&, auto& v) { v.promptFeat.rows = 1000, v.promptTokens.assign(500, 1); }, std::nullopt},
      {"301 rows", [](auto&, auto& v) { v.promptFeat.rows = 301; }, voiceError},
      {"1002 rows, 501 tokens", [](auto&, auto& v) { v.promptFeat.rows = 1002, v.promptTokens.assign(501, 1); }, voiceError},
      {"embedding 191", [](auto&, auto& v) { v.embedding.pop_back(); }, voiceError},
      {"embedding 193", [](auto&, auto& v) { v.embedding.push_back(0); }, voiceError},
  };
  for (const auto& c : cases) {
    // Fresh objects for each case keep one change from leaking into the next.
    auto tables = multilingualTables();
    // The 300 feature rows are twice the 150 tokens, so the unchanged voice passes.
    auto voice = voiceOf(1024, 300, 150);
    c.change(tables, voice);
    EXPECT_EQ(validationError([&] { ChatterboxTables::validate(tables, voice); }), c.expected) << c.name;
  }
}

TEST(ChatterboxTablesValidation, NanoChecksFailEachRowInTurn) {
  const auto tablesError = malformed("tables dimensions mismatch");
  const auto voiceError = malformed("voice dimensions mismatch");
  struct Case {
    std::string name;
    // The tables type selects the Nano overload of validate, which has its own widths and row
    // counts.
    std::function<void(ChatterboxTables::Nano&, Voice&)> change;
    std::optional<std::string> expected;
  };
  // Widths of 1024, right for the multilingual engine, are refused here, so files of the two
  // engines can't be mixed up. The embedding is the exception: it stays at 192 values for both
  // engines, and one of 768, the Nano table width, fails.
  const std::vector<Case> cases = {
      {"as shipped", [](auto&, auto&) {}, std::nullopt},
      {"text width", [](auto& t, auto&) { t.textEmb.cols = 1024; }, tablesError},
      {"speech width", [](auto& t, auto&) { t.speechEmb.cols = 767; }, tablesError},
      {"text rows", [](auto& t, auto&) { t.textEmb.rows = 50275; }, tablesError},
      {"speech rows", [](auto& t, auto&) { t.speechEmb.rows = 6562; }, tablesError},
      {"tables before the voice", [](auto& t, auto& v) { t.speechEmb.rows = 0, v.promptFeat.cols = 1; }, tablesError},
      {"conditioning width", [](auto&, auto& v) { v.condEmb.cols = 1024; }, voiceError},
      {"feature width", [](auto&, auto& v) { v.promptFeat.cols = 79; }, voiceError},
      {"301 rows", [](auto&, auto& v) { v.promptFeat.rows = 301; }, voiceError},
      {"1002 rows, 501 tokens", [](auto&, auto& v) { v.promptFeat.rows = 1002, v.promptTokens.assign(501, 1); }, voiceError},
      {"embedding", [](auto&, auto& v) { v.embedding.assign(768, 0.0f); }, voiceError},
  };
  for (const auto& c : cases) {
    auto tables = nanoTables();
    // Same voice as in the multilingual test except for the conditioning width of 768.
    auto voice = voiceOf(768, 300, 150);
    c.change(tables, voice);
    EXPECT_EQ(validationError([&] { ChatterboxTables::validate(tables, voice); }), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace dezerezizi
