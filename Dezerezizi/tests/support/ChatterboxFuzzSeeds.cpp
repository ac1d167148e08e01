/*
 * Builds two sets of named fuzz inputs in memory and writes each set into its own folder under a
 * corpus root. The safetensors set starts from two small layouts, tables and a voice, which are
 * serialised alone, joined, or given other element types and shapes. The tokenizer set pairs JSON
 * with a text to encode, and its broken entries come from single edits to one tiny tokenizer.
 * Random values are drawn from fixed seed numbers, a different one for each tensor.
 */
#include "Dezerezizi/tests/support/ChatterboxFuzzSeeds.h"

#include "Dezerezizi/tests/support/SafetensorsWriter.h"
#include "Dezerezizi/tests/support/TokenizerFileWriter.h"

namespace dezerezizi::testing {

namespace {

// A draw of 0 becomes -1.0, 500 becomes -0.5 and 2000 becomes 1.0, so values fall on a grid of
// 0.001.
std::vector<float> drawn(std::size_t count, std::uint64_t seed) {
  SplitMix64 draw(seed);
  std::vector<float> values(count);
  for (auto& v : values) v = static_cast<float>(static_cast<double>(draw.below(2001)) / 1000.0 - 1.0);
  return values;
}

SafetensorsLayout smallTables(bool halves) {
  SafetensorsLayout layout;
  layout.metadata = nlohmann::ordered_json{{"format", "pt"}};
  // The number of values is the product of the shape, so {1, 3, 4} draws 12. The values are drawn
  // before the shape is moved into the tensor.
  const auto table = [&](const char* name, std::vector<std::int64_t> shape, std::uint64_t seed) {
    std::size_t count = 1;
    for (const auto d : shape) count *= static_cast<std::size_t>(d);
    const auto values = drawn(count, seed);
    layout.tensors.push_back(halves ? f16Tensor(name, std::move(shape), values) : f32Tensor(name, std::move(shape), values));
  };
  table("text_emb", {6, 4}, 1);
  table("speech_emb", {5, 4}, 2);
  table("text_pos_emb", {1, 3, 4}, 3);
  table("speech_pos_emb", {1, 2, 4}, 4);
  return layout;
}

// The order of the tensors matters: the "voice-i64-bf16" seed replaces entries 1 and 2 by index.
// Each count passed to drawn() is the product of the shape beside it.
SafetensorsLayout smallVoice() {
  SafetensorsLayout layout;
  const std::vector<std::int32_t> tokens = {17, 4299};
  layout.tensors.push_back(f32Tensor("t3_cond_emb", {1, 2, 4}, drawn(8, 5)));
  layout.tensors.push_back(f32Tensor("prompt_feat", {1, 4, 80}, drawn(320, 6)));
  layout.tensors.push_back(i32Tensor("prompt_token", {1, 2}, tokens));
  layout.tensors.push_back(f32Tensor("embedding", {1, 192}, drawn(192, 7)));
  return layout;
}

// dump() without an indent writes no raw newline, and newlines inside strings are escaped, so the
// first separator line always ends the JSON, whatever the text holds.
std::string withText(const nlohmann::ordered_json& json, std::string_view text) {
  return json.dump() + "\n--8<--\n" + std::string(text);
}

}  // namespace

FuzzSeeds chatterboxSafetensorsSeeds() {
  FuzzSeeds seeds;
  seeds.emplace_back("tables-f16", safetensorsBytes(smallTables(true)));
  seeds.emplace_back("tables-f32", safetensorsBytes(smallTables(false)));
  seeds.emplace_back("voice", safetensorsBytes(smallVoice()));
  SafetensorsLayout both = smallTables(true);
  // Binding the loop to a member of the returned temporary keeps the whole layout alive until the
  // loop ends, so its tensors can be moved out.
  for (auto& tensor : smallVoice().tensors) both.tensors.push_back(std::move(tensor));
  seeds.emplace_back("tables-and-voice", safetensorsBytes(both));
  SafetensorsLayout wide = smallVoice();
  const std::vector<std::int64_t> tokens = {1, 2};
  // Both replacements also drop the leading dimension of 1, while the element counts stay at 2 and
  // 320.
  wide.tensors[2] = i64Tensor("prompt_token", {2}, tokens);
  wide.tensors[1] = bf16Tensor("prompt_feat", {4, 80}, drawn(320, 8));
  seeds.emplace_back("voice-i64-bf16", safetensorsBytes(wide));
  for (const auto defect : allSafetensorsDefects()) {
    seeds.emplace_back("broken-" + std::string(defectName(defect)), brokenSafetensors(defect));
  }
  return seeds;
}

FuzzSeeds bpeTokenizerJsonSeeds() {
  FuzzSeeds seeds;
  const auto bpe = generatedByteLevelBpe(300);
  const std::string english = "Hello there, it's 2024!\nWe'll see <|endoftext|> you  soon.";
  auto neu = neuTtsTokenizerLayout(bpe, R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)");
  seeds.emplace_back("neutts-sequence", withText(tokenizerJson(neu), english));
  // The same layout is changed in place, so this seed differs from the one before in its merge
  // form and its missing pre-tokenizer, not in its vocabulary.
  neu.mergeForm = TokenizerJsonLayout::MergeForm::pairs;
  neu.preTokenizer = TokenizerJsonLayout::PreTokenizer::none;
  seeds.emplace_back("neutts-pairs-default-pattern", withText(tokenizerJson(neu), english));
  const auto grapheme = generatedGraphemeTokenizer(400);
  seeds.emplace_back("grapheme", withText(tokenizerJson(grapheme), sampleText("fr", 120) + " " + sampleText("el", 60)));
  seeds.emplace_back("grapheme-arabic-hindi", withText(tokenizerJson(grapheme), sampleText("ar", 60) + sampleText("hi", 60)));

  TokenizerJsonLayout tiny;
  // "[SPACE]" stands both here and among the added tokens with the same id 4, while "[en]" is an
  // added token alone.
  tiny.vocab = {{"a", 0}, {"b", 1}, {"ab", 2}, {"[UNK]", 3}, {"[SPACE]", 4}};
  tiny.merges = {{"a", "b"}};
  tiny.addedTokens = {{"[SPACE]", 4}, {"[en]", 5}};
  tiny.preTokenizer = TokenizerJsonLayout::PreTokenizer::split;
  tiny.splitRegex = R"(\p{L}+|\s+)";
  const auto base = tokenizerJson(tiny);
  seeds.emplace_back("tiny-split", withText(base, "ab ba"));
  // Each edit works on a fresh copy of the base, so one defect never carries over into the next
  // seed.
  const auto edited = [&](const char* name, auto edit) {
    auto json = base;
    edit(json);
    seeds.emplace_back(name, withText(json, "abab"));
  };
  edited("broken-root-array", [](auto& j) { j = nlohmann::ordered_json::array({1, 2}); });
  edited("broken-no-vocab", [](auto& j) { j["model"].erase("vocab"); });
  edited("broken-no-merges", [](auto& j) { j["model"].erase("merges"); });
  edited("broken-string-id", [](auto& j) { j["model"]["vocab"]["b"] = "1"; });
  edited("broken-added-entry", [](auto& j) { j["added_tokens"][0].erase("id"); });
  // 4294967296 is 2^32, one more than an unsigned 32-bit id can hold.
  edited("broken-id-range", [](auto& j) { j["model"]["vocab"]["ab"] = 4294967296ll; });
  edited("broken-regex", [](auto& j) { j["pre_tokenizer"]["pattern"]["Regex"] = "(unclosed"; });
  // One usable merge is mixed with a number, a one-element array and a pair whose joined form
  // "abab" is not in the vocabulary.
  edited("odd-merges", [](auto& j) {
    j["model"]["merges"] = nlohmann::ordered_json::array({"a b", 7, nlohmann::ordered_json::array({"a"}), "ab ab"});
  });
  seeds.emplace_back("not-json", "{\"model\": {\"vocab\": {\"a\": 1,\n--8<--\nab");
  return seeds;
}

void writeChatterboxFuzzSeeds(const std::filesystem::path& corpusRoot) {
  for (const auto& [name, bytes] : chatterboxSafetensorsSeeds()) {
    writeTextFile(corpusRoot / "chatterbox_safetensors" / name, bytes);
  }
  for (const auto& [name, bytes] : bpeTokenizerJsonSeeds()) writeTextFile(corpusRoot / "bpe_tokenizer_json" / name, bytes);
}

}  // namespace dezerezizi::testing
