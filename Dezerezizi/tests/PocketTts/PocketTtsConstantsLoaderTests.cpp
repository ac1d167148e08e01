// The PocketTts pack data: the constants files and their size rules, the
// tokenizer, the safetensors reader against hostile headers, and voice files
// with their layer checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/PocketTts/PocketTtsConstantsLoader.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/support/SafetensorsWriter.h"
#include "Dezerezizi/tests/support/UnigramModelWriter.h"
#include "platform/foundation/Files/PrivateTemp.h"

using namespace dezerezizi;
namespace fs = std::filesystem;
namespace tw = dezerezizi::testing;
using Loader = PocketTtsConstantsLoader;
using Kind = Loader::LoadError::Kind;

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// The two sizes default to 0, so a row that leaves them out also asserts that the error reports 0
// for both.
struct Expected {
  Kind kind;
  std::string payload;
  std::int64_t expected = 0;
  std::int64_t actual = 0;
};

// Runs the call and checks the kind, payload and both sizes of the LoadError it throws. An
// exception of another type is not caught here and fails the test through gtest. Prefix mode is
// for payloads that end in text from another parser, which the test does not pin down.
void expectError(const std::function<void()>& call, const Expected& want, bool payloadIsPrefix = false) {
  try {
    call();
    ADD_FAILURE() << "no error, wanted " << want.payload;
  } catch (const Loader::LoadError& error) {
    EXPECT_EQ(error.kind(), want.kind) << error.payload();
    if (payloadIsPrefix) {
      // Searching backwards from position 0 can match only at the start. An empty wanted payload
      // matches whatever the error says.
      EXPECT_EQ(error.payload().rfind(want.payload, 0), 0u) << error.payload();
    } else {
      EXPECT_EQ(error.payload(), want.payload);
    }
    EXPECT_EQ(std::string(error.what()), error.payload());
    EXPECT_EQ(error.expected(), want.expected) << error.payload();
    EXPECT_EQ(error.actual(), want.actual) << error.payload();
  }
}

// Gives the eight-byte length field that starts a safetensors file. The bytes are copied in host
// order, so they are little-endian on a little-endian host.
std::string le64(std::uint64_t value) {
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &value, 8);
  return bytes;
}

// Builds a header with one tensor named t. The arguments are pasted in as JSON text, which lets a
// case pass a wrong type: a dtype of 5 without quotes becomes a number, and the default carries
// its own quotes.
std::string entry(const std::string& shape, const std::string& offsets, const std::string& dtype = "\"F32\"") {
  return R"({"t":{"dtype":)" + dtype + R"(,"shape":)" + shape + R"(,"data_offsets":)" + offsets + "}}";
}

TEST(PocketTtsSafetensors, EveryHeaderFaultHasItsError) {
  struct Case {
    std::string label;
    std::string bytes;
    Expected want;
    bool prefix = false;
  };
  const std::string data16(16, '\x01');
  const auto file = [&](const std::string& header) { return tw::safetensorsFromParts(header, data16); };
  const std::int64_t size16 = static_cast<std::int64_t>(file(entry("[4]", "[0, 16]")).size());
  // Overflow errors report positions in the whole file, so the wanted numbers depend on the
  // header's length and are computed from the same bytes: 8 for the length field, then the header,
  // then 16 of data.
  const auto sizeOf = [&](const std::string& header) { return static_cast<std::int64_t>(file(header).size()); };
  // The data has 16 bytes and the tensor ends at 17, so the reported end is the file size plus
  // one.
  const std::string pastEnd = entry("[4]", "[0, 17]");
  // The end is 2^63 - 2, which still fits in 64 bits, but adding the 8 length bytes and the header
  // would overflow. The reported end is therefore expected to stop at the 64-bit maximum instead
  // of wrapping to a negative number that would pass a bounds check.
  const std::string nearMax = entry("[4]", "[0, 9223372036854775806]");
  // The sizes differ in meaning by fault. Seven bytes are one short of the length field, giving 8
  // and 7. A declared length of 100 in a file of 10 bytes gives 10 and 100. Reversed offsets [16,
  // 8] give the begin and then the end. Numbers too large for 64 bits must be refused before
  // conversion, since converting such a double to an integer is undefined in C++.
  const std::vector<Case> cases = {
      {"seven bytes", std::string(7, '\0'), {Kind::invalidSize, "alba.safetensors: too small", 8, 7}},
      {"length 2^63",
       le64(1ull << 63) + "{}",
       {Kind::invalidSize, "alba.safetensors: header length 9223372036854775808 exceeds Int.max", int64Max, 10}},
      {"length past the end",
       tw::safetensorsFromParts("{}", "", 100),
       {Kind::invalidSize, "alba.safetensors: header overflow", 10, 100}},
      {"not JSON", file("{\"t\": nope"), {Kind::malformed, "alba.safetensors: header JSON parse failed: "}, true},
      {"a bare number", file("7"), {Kind::malformed, "alba.safetensors: header JSON parse failed: "}, true},
      {"an array", file("[1, 2]"), {Kind::malformed, "alba.safetensors: header is not a JSON object"}},
      {"dtype a number",
       file(entry("[4]", "[0, 16]", "5")),
       {Kind::malformed, "alba.safetensors: malformed entry 't'"}},
      {"three offsets", file(entry("[4]", "[0, 8, 16]")), {Kind::malformed, "alba.safetensors: malformed entry 't'"}},
      {"no shape",
       file(R"({"t":{"dtype":"F32","data_offsets":[0,16]}})"),
       {Kind::malformed, "alba.safetensors: malformed entry 't'"}},
      {"shape of text", file(entry("[\"x\"]", "[0, 16]")), {Kind::malformed, "alba.safetensors: bad shape for 't'"}},
      {"shape 1e300", file(entry("[1e300]", "[0, 16]")), {Kind::malformed, "alba.safetensors: bad shape for 't'"}},
      {"shape -1e300", file(entry("[-1e300]", "[0, 16]")), {Kind::malformed, "alba.safetensors: bad shape for 't'"}},
      {"shape 9.3e18", file(entry("[9.3e18]", "[0, 16]")), {Kind::malformed, "alba.safetensors: bad shape for 't'"}},
      {"shape 2^64",
       file(entry("[18446744073709551615]", "[0, 16]")),
       {Kind::malformed, "alba.safetensors: bad shape for 't'"}},
      {"offset of text", file(entry("[4]", "[0, \"16\"]")), {Kind::malformed, "alba.safetensors: bad offsets for 't'"}},
      {"offset 9.3e18", file(entry("[4]", "[0, 9.3e18]")), {Kind::malformed, "alba.safetensors: bad offsets for 't'"}},
      {"offset -1e300", file(entry("[4]", "[-1e300, 16]")), {Kind::malformed, "alba.safetensors: bad offsets for 't'"}},
      {"negative begin",
       file(entry("[4]", "[-4, 4]")),
       {Kind::invalidSize, "alba.safetensors: negative offset for 't'", 0, -4}},
      {"reversed",
       file(entry("[4]", "[16, 8]")),
       {Kind::invalidSize, "alba.safetensors: negative span for 't'", 16, 8}},
      {"one byte past the end",
       file(pastEnd),
       {Kind::invalidSize, "alba.safetensors: tensor 't' overflows file", sizeOf(pastEnd), sizeOf(pastEnd) + 1}},
      {"end near the 64-bit limit",
       file(nearMax),
       {Kind::invalidSize, "alba.safetensors: tensor 't' overflows file", sizeOf(nearMax), int64Max}},
  };
  ASSERT_GT(size16, 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    expectError([&] { Loader::parseSafetensors(c.bytes, "alba"); }, c.want, c.prefix);
  }
}

// The process's resident peak since the call before, in bytes: the kernel
// restarts the peak at the current size.
std::int64_t residentPeakSinceReset(bool reset) {
  // The temporary stream is flushed and closed at the end of this statement, so the reset takes
  // effect before the status is read. Without it, a higher peak from earlier tests would hide the
  // growth.
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel gives this figure in kB, hence the factor 1024.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  // A status without the line gives -1, which the caller's check for a positive value turns into a
  // clear failure.
  return -1;
}

TEST(PocketTtsSafetensors, BlanksAroundTheHeaderAreReadInBoundedMemory) {
  // 64 MB of blanks around and inside the header; the parser's lexer keeps
  // every character it reads between two tokens, so read as they are the
  // blanks would double the file in memory.
  const std::string blanks(std::size_t{32} << 20, ' ');
  const std::string header = blanks + R"({"t" :)" + std::string(1000, '\n') + R"({"dtype":"F32", "shape": [4],)" +
                             blanks + R"("data_offsets":[0,16]}})" + "\t\r\n";
  const std::string bytes = tw::safetensorsFromParts(header, std::string(16, '\x01'));
  // The baseline is taken once the blanks, the header and the file bytes exist, so their memory
  // does not count as growth of the parse.
  const std::int64_t before = residentPeakSinceReset(true);
  ASSERT_GT(before, 0) << "no resident peak in /proc/self/status";
  const auto tensors = Loader::parseSafetensors(bytes, "blank");
  const std::int64_t growth = residentPeakSinceReset(false) - before;
  ASSERT_EQ(tensors.size(), 1u);
  // The offset counts the header at its full written length, blanks included. If it came from the
  // collapsed text, the tensor would point about 64 MB too early.
  EXPECT_EQ(tensors.at("t"), (Loader::SafetensorsTensor{"F32", {4}, static_cast<std::int64_t>(8 + header.size()), 16}));
  // The limit is 16 MB against 64 MB of blanks, so even one full copy of the header would exceed
  // it.
  EXPECT_LT(growth, std::int64_t{16} << 20) << "the parse grew the peak by " << growth << " bytes";
  // Blanks inside strings stay; a run between two numbers still parts them.
  EXPECT_EQ(StringUtils::collapsingJsonWhitespace("{ \"a b\\\"  c\" :\n\t[1 \r 2] }"), "{ \"a b\\\"  c\" : [1 2] }");
}

TEST(PocketTtsSafetensors, EntriesGiveTheirPlaceInTheFileAndOthersAreIgnored) {
  // The metadata object and the plain number n yield no tensor. An unknown dtype is kept as text,
  // a fractional 2.7 is cut to 2, and the byte span is not checked against the shape: [2, 3] goes
  // with 8 bytes. Entry e shows that an empty span right at the end of the data is allowed.
  const std::string header =
      R"({"__metadata__":{"format":"pt"},"n":5,"t":{"dtype":"BF9","shape":[2.7,3],"data_offsets":[4,12]},)"
      R"("e":{"dtype":"I64","shape":[],"data_offsets":[12,12]}})";
  const std::string bytes = tw::safetensorsFromParts(header, std::string(12, '\0'));
  const auto tensors = Loader::parseSafetensors(bytes, "x");
  ASSERT_EQ(tensors.size(), 2u);
  // Offsets in the header count from the start of the data, while the result counts from the start
  // of the file: [4, 12] becomes dataStart + 4 with 8 bytes.
  const auto dataStart = static_cast<std::int64_t>(8 + header.size());
  EXPECT_EQ(tensors.at("t"), (Loader::SafetensorsTensor{"BF9", {2, 3}, dataStart + 4, 8}));
  EXPECT_EQ(tensors.at("e"), (Loader::SafetensorsTensor{"I64", {}, dataStart + 12, 0}));

  // Through the shared writer, with a long shape the JSON reader packs.
  tw::SafetensorsLayout layout;
  layout.metadata = nlohmann::ordered_json{{"k", "v"}};
  const std::vector<float> values = {1.5f, -2.0f};
  layout.tensors.push_back(tw::f32Tensor("a", {2}, values));
  layout.tensors.push_back(tw::rawTensor("b", "U8", std::vector<std::int64_t>(20, 1), "z"));
  const std::string written = tw::safetensorsBytes(layout);
  const auto read = Loader::parseSafetensors(written, "w");
  ASSERT_EQ(read.size(), 2u);
  float first;
  // The offset already includes the length field and header, so it applies to the file bytes
  // directly. The copy avoids reading a float from an address that may not be aligned.
  std::memcpy(&first, written.data() + read.at("a").byteOffset, 4);
  EXPECT_EQ(first, 1.5f);
  EXPECT_EQ(read.at("a").byteCount, 8);
  EXPECT_EQ(read.at("b").shape, std::vector<std::int64_t>(20, 1));
  EXPECT_EQ(read.at("b").byteCount, 1);
}

// Voices: layers of [2, 1, L, 16, 64] caches with seeded values.
std::string cacheName(std::int64_t i) { return "transformer.layers." + std::to_string(i) + ".self_attn/cache"; }
std::string offsetName(std::int64_t i) { return "transformer.layers." + std::to_string(i) + ".self_attn/offset"; }

// The seed comes from the layer alone, so a test can compute the expected values again instead of
// storing them, and swapped layers show up as different data. A length of 3 gives 2 * 3 * 16 * 64
// = 6144 values.
std::vector<float> seededCache(std::int64_t layer, std::int64_t length) {
  // The cast comes before the addition, so layer -1 wraps round to seed 99 without signed trouble.
  tw::SplitMix64 random(static_cast<std::uint64_t>(layer) + 100);
  std::vector<float> values(static_cast<std::size_t>(2 * length * 16 * 64));
  for (auto& v : values) v = static_cast<float>(random.below(2001)) / 1000.0f - 1.0f;
  return values;
}

// Writes two tensors per layer, the cache and then its offset, in the order given. The layer at
// position k thus has its cache at index 2k and its offset at 2k + 1, which the fault cases rely
// on when they replace one by index.
tw::SafetensorsLayout voiceLayout(const std::vector<std::int64_t>& layers, std::int64_t length) {
  tw::SafetensorsLayout layout;
  for (const std::int64_t i : layers) {
    layout.tensors.push_back(tw::f32Tensor(cacheName(i), {2, 1, length, 16, 64}, seededCache(i, length)));
    // Adding the layer number gives each layer its own offset, so a mix-up between layers is
    // visible.
    const std::int64_t offset[] = {length + i};
    layout.tensors.push_back(tw::i64Tensor(offsetName(i), {1}, offset));
  }
  return layout;
}

class PocketTtsVoiceTest : public dezerezizi::testing::LogCapture {
 public:
  // Creates the folder on each call, so the writers can use it again after a test has removed it.
  fs::path constants() {
    fs::create_directories(temp_.path() / "pack" / "constants_bin");
    return temp_.path() / "pack" / "constants_bin";
  }
  fs::path writeVoice(const tw::SafetensorsLayout& layout, const std::string& name = "alba") {
    const fs::path file = constants() / (name + ".safetensors");
    tw::writeSafetensors(file, layout);
    return file;
  }
  // Compares whole messages, so a changed word or number in the log text counts as not logged.
  bool logged(const std::string& message) const {
    for (const auto& line : loggedMessages()) {
      if (line == message) return true;
    }
    return false;
  }
  // gtest builds a new fixture for each test, so no test sees the files of another.
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("pockettts-constants-");
};

TEST_F(PocketTtsVoiceTest, AVoiceFileGivesEveryLayerInOrderAndIgnoresOtherTensors) {
  // The layers are written out of order on purpose: the snapshot must be sorted by layer number
  // and not follow the file.
  auto layout = voiceLayout({3, 0, 5, 1, 4, 2}, 3);
  // The next tensors come close to the wanted names without matching: another suffix, a layer that
  // is not a number, a name with no suffix and an unrelated one. If layer 7 were counted, the
  // indices would have a gap and the load would fail.
  layout.tensors.push_back(tw::f32Tensor("transformer.layers.0.self_attn/key_cache", {1}, std::vector<float>{1}));
  layout.tensors.push_back(tw::f32Tensor("transformer.layers.x.self_attn/cache", {1}, std::vector<float>{1}));
  layout.tensors.push_back(tw::f32Tensor("transformer.layers.7", {1}, std::vector<float>{1}));
  layout.tensors.push_back(tw::f32Tensor("decoder.weight", {1}, std::vector<float>{1}));
  writeVoice(layout);
  // Dots, slashes and hyphens are dropped from the name, so this reads alba.safetensors inside the
  // pack's constants folder and does not climb out of it.
  const auto voice = Loader::loadVoice("../al-ba", temp_.path() / "pack");
  EXPECT_TRUE(voice.audioPrompt.empty());
  EXPECT_EQ(voice.promptLength, 0);
  // The snapshot is optional and is dereferenced below, so its absence has to end the test here.
  ASSERT_TRUE(voice.cacheSnapshot);
  EXPECT_EQ(voice.cacheSnapshot->cacheSeqLen, 3);
  ASSERT_EQ(voice.cacheSnapshot->layers.size(), 6u);
  for (std::int64_t i = 0; i < 6; ++i) {
    EXPECT_EQ(voice.cacheSnapshot->layers[static_cast<std::size_t>(i)].cache, seededCache(i, 3)) << i;
    EXPECT_EQ(voice.cacheSnapshot->layers[static_cast<std::size_t>(i)].offset, 3 + i);
  }
  EXPECT_TRUE(logged("Loaded PocketTTS voice 'alba' from safetensors (6 layers, seq=3)"));
}

TEST_F(PocketTtsVoiceTest, EveryVoiceFaultHasItsError) {
  struct Case {
    std::string label;
    std::function<tw::SafetensorsLayout()> layout;
    Expected want;
  };
  // Starts from valid layers of length 2 and swaps one tensor: index 0 is the first layer's cache,
  // 1 its offset, 2 the second layer's cache.
  const auto withTensor = [](std::vector<std::int64_t> layers, std::size_t index, tw::SafetensorsTensor t) {
    auto layout = voiceLayout(layers, 2);
    layout.tensors[index] = std::move(t);
    return layout;
  };
  // Holds 1,024,000 bytes, the exact size of an F32 cache of length 125. For length 100 it is too
  // long, yet the case expects the shape mismatch, so shapes must be compared before that layer's
  // byte count.
  const std::string big(4 * 2 * 125 * 16 * 64, '\0');
  const std::vector<Case> cases = {
      {"no caches",
       [] { return tw::SafetensorsLayout{{tw::f32Tensor("x", {1}, std::vector<float>{1})}}; },
       {Kind::invalidSize, "alba.safetensors: no transformer.layers.*.self_attn/cache entries", 1, 0}},
      {"an offset missing",
       [] {
         auto layout = voiceLayout({0, 1}, 2);
         // The last tensor is layer 1's offset, leaving caches for 0 and 1 but an offset for 0
         // alone.
         layout.tensors.pop_back();
         return layout;
       },
       {Kind::malformed, "alba.safetensors: cache/offset layer indices differ (caches: [0, 1], offsets: [0])"}},
      {"a gap",
       [] {
         // The sizes in a gap error are the index wanted and the one found: after 0 and 1 comes 3
         // where 2 is due.
         return voiceLayout({0, 1, 3}, 2);
       },
       {Kind::invalidSize, "alba.safetensors: layer indices not contiguous (gap at 2)", 2, 3}},
      {"a negative layer",
       [] {
         // In sorted order -1 comes first, where 0 is wanted, so a negative layer is reported as a
         // gap.
         return voiceLayout({-1, 0}, 2);
       },
       {Kind::invalidSize, "alba.safetensors: layer indices not contiguous (gap at 0)", 0, -1}},
      {"unexpected shape",
       [&] {
         // The tensor has no data at all, so this also fixes the order of checks: the shape is
         // refused before the size is looked at.
         return withTensor({0}, 0, tw::rawTensor(cacheName(0), "F32", {2, 1, 125, 12, 64}, ""));
       },
       {Kind::malformed, "alba.safetensors: unexpected cache shape [2, 1, 125, 12, 64]"}},
      {"shapes differ",
       [&] {
         tw::SafetensorsLayout layout;
         layout.tensors.push_back(tw::rawTensor(cacheName(0), "F32", {2, 1, 125, 16, 64}, big));
         layout.tensors.push_back(tw::i64Tensor(offsetName(0), {1}, std::vector<std::int64_t>{0}));
         layout.tensors.push_back(tw::rawTensor(cacheName(1), "F32", {2, 1, 100, 16, 64}, big));
         layout.tensors.push_back(tw::i64Tensor(offsetName(1), {1}, std::vector<std::int64_t>{0}));
         return layout;
       },
       {Kind::malformed,
        "alba.safetensors: cache shape mismatch at layer 1 ([2, 1, 100, 16, 64] vs [2, 1, 125, 16, 64])"}},
      {"an F16 cache",
       [&] {
         // The data is empty here too, so the dtype error has to come before the size error.
         return withTensor({0}, 0, tw::rawTensor(cacheName(0), "F16", {2, 1, 2, 16, 64}, ""));
       },
       {Kind::malformed, "alba.safetensors: layer 0 cache dtype F16 (want F32)"}},
      {"a short cache",
       [&] {
         // The shape asks for 2 * 1 * 2 * 16 * 64 floats, 16384 bytes, and the tensor has four.
         return withTensor({0, 1}, 2, tw::rawTensor(cacheName(1), "F32", {2, 1, 2, 16, 64}, "abcd"));
       },
       {Kind::malformed, "alba.safetensors: layer 1 cache size does not match shape"}},
      {"an offset of two",
       [&] {
         return withTensor({0}, 1, tw::i64Tensor(offsetName(0), {2}, std::vector<std::int64_t>{0, 0}));
       },
       {Kind::malformed, "alba.safetensors: layer 0 offset shape/dtype unexpected ([2], I64)"}},
      {"an I32 offset",
       [&] { return withTensor({0}, 1, tw::i32Tensor(offsetName(0), {1}, std::vector<std::int32_t>{0})); },
       {Kind::malformed, "alba.safetensors: layer 0 offset shape/dtype unexpected ([1], I32)"}},
      {"a short offset",
       [&] { return withTensor({0}, 1, tw::rawTensor(offsetName(0), "I64", {1}, "abcd")); },
       {Kind::malformed, "alba.safetensors: layer 0 offset is shorter than 8 bytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = writeVoice(c.layout());
    expectError([&] { Loader::loadVoiceCacheSnapshot(file, "alba"); }, c.want);
  }
}

TEST_F(PocketTtsVoiceTest, AVoiceNameIsCleanedAndAMissingVoiceIsNotFound) {
  const fs::path pack = temp_.path() / "pack";
  // Creates the folder without a voice in it, so the second call below fails for the missing file
  // and not for a missing folder.
  constants();
  // Nothing is left of this name after cleaning, so the error quotes the name as given. The next
  // one cleans to alba, and its error names the file that was looked for.
  expectError([&] { Loader::loadVoice("--", pack); }, {Kind::fileNotFound, "invalid voice name: --"});
  expectError([&] { Loader::loadVoice("al ba", pack); }, {Kind::fileNotFound, "alba.safetensors"});
  writeVoice(voiceLayout({0}, 1), "caf\xc3\xa9_2");
  // Letters beyond ASCII, digits and the underscore survive the cleaning, while the blank and the
  // exclamation mark go, which leads to the file written above.
  const auto voice = Loader::loadVoice("caf\xc3\xa9 _2!", pack);
  ASSERT_TRUE(voice.cacheSnapshot);
  EXPECT_EQ(voice.cacheSnapshot->layers.size(), 1u);
}

// A pack's constants folder with files of chosen sizes.
class PocketTtsConstantsTest : public PocketTtsVoiceTest {
 public:
  // Fills the file with floats where element n is n * 0.5, so a test can tell from a value which
  // element was read. Bytes after the last whole float stay zero.
  void writeBytes(const std::string& name, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
      const float value = static_cast<float>(i / 4) * 0.5f;
      std::memcpy(bytes.data() + i, &value, 4);
    }
    std::ofstream(constants() / name, std::ios::binary) << bytes;
  }
  void writeTokenizer(const std::string& bytes) {
    std::ofstream(constants() / "tokenizer.model", std::ios::binary) << bytes;
  }
  static std::string tokenizerBytes() {
    tw::UnigramModelContent content;
    // The second piece is split into two literals because a is a hex digit and would otherwise be
    // taken into the escape before it.
    content.pieces = {{"<unk>", 0.0f, tw::unigram_wire::unknown},
                      {"\xe2\x96\x81"
                       "a",
                       -1.0f, tw::unigram_wire::normal}};
    return tw::unigramModelBytes(content);
  }
  // The 130 bytes are 32 floats and two spare bytes; the 8192 bytes are 2048 floats, two rows of
  // 1024. The optional bos_before_voice.bin is left out.
  void writeGoodPack() {
    writeBytes("bos_emb.bin", 130);
    writeBytes("text_embed_table.bin", 8192);
    writeTokenizer(tokenizerBytes());
  }
  fs::path pack() const { return temp_.path() / "pack"; }
};

TEST_F(PocketTtsConstantsTest, APackLoadsWithTrailingBytesIgnoredAndWithoutTheOptionalFile) {
  writeGoodPack();
  const auto bundle = Loader::loadConstants(pack());
  ASSERT_EQ(bundle.bosEmbedding.size(), 32u);
  EXPECT_EQ(bundle.bosEmbedding[31], 15.5f);
  ASSERT_EQ(bundle.textEmbedTable.size(), 2048u);
  // This is the first value of the second row, 1024 * 0.5, which shows that the rows follow each
  // other without a gap.
  EXPECT_EQ(bundle.textEmbedTable[1024], 512.0f);
  EXPECT_FALSE(bundle.bosBeforeVoice);
  EXPECT_TRUE(
      logged("PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail "
             "until the language pack is updated"));
  EXPECT_TRUE(logged("Loaded PocketTTS constants from pack"));

  // 4099 bytes are 1024 whole floats and three spare bytes, so the last element is 1023 * 0.5 =
  // 511.5.
  writeBytes("bos_before_voice.bin", 4099);
  // Joining an empty path adds a trailing separator, and the pack must load the same way with it.
  const auto withPrefix = Loader::loadConstants(pack() / "");
  ASSERT_TRUE(withPrefix.bosBeforeVoice);
  EXPECT_EQ(withPrefix.bosBeforeVoice->size(), 1024u);
  EXPECT_EQ(withPrefix.bosBeforeVoice->back(), 511.5f);
}

TEST_F(PocketTtsConstantsTest, EveryConstantsFaultHasItsError) {
  struct Case {
    std::string label;
    std::function<void(PocketTtsConstantsTest&)> change;
    Expected want;
    bool prefix = false;
  };
  // The sizes reported are counts of whole floats, not bytes: 132 bytes give 33, 3 bytes give 0,
  // 4100 give 1025 and 4000 give 1000. The optional file may be absent, but once present it must
  // have the right size.
  const std::vector<Case> cases = {
      {"bos of 132 bytes", [](auto& t) { t.writeBytes("bos_emb.bin", 132); }, {Kind::invalidSize, "bos_emb", 32, 33}},
      {"bos missing, nothing else there",
       [](auto& t) {
         // With the whole folder emptied the error still names bos_emb, so that file has to be the
         // first one read.
         fs::remove_all(t.constants());
         t.constants();
       },
       {Kind::fileNotFound, "bos_emb"}},
      {"empty table",
       [](auto& t) { t.writeBytes("text_embed_table.bin", 3); },
       {Kind::invalidSize, "text_embed_table", 1024, 0}},
      {"table not whole rows",
       [](auto& t) { t.writeBytes("text_embed_table.bin", 4100); },
       {Kind::invalidSize, "text_embed_table", 1024, 1025}},
      {"tokenizer missing",
       [](auto& t) { fs::remove(t.constants() / "tokenizer.model"); },
       {Kind::fileNotFound, "tokenizer.model"}},
      {"tokenizer broken",
       [](auto& t) { t.writeTokenizer("\x0a\xff\xff\xff\xff"); },
       {Kind::tokenizerLoadFailed, ""},
       true},
      {"bos before voice of 4000 bytes",
       [](auto& t) { t.writeBytes("bos_before_voice.bin", 4000); },
       {Kind::invalidSize, "bos_before_voice", 1024, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clearing the folder keeps one case's files from reaching the next; a leftover
    // bos_before_voice.bin, for example, is not overwritten by writeGoodPack. The change has to
    // come after the good pack, which would otherwise undo it.
    fs::remove_all(constants());
    writeGoodPack();
    c.change(*this);
    expectError([&] { Loader::loadConstants(pack()); }, c.want, c.prefix);
  }
}

}  // namespace
