// Writes the Paradee test files, deterministically (the same bytes on every
// run), in one of four profiles:
//
//   make_paradee_models scripted <folder>   G2P folders, each
//       "ParadeeG2P.mlmodelc" beside a "paradee_g2p.json":
//       spell/            the scripted data; the model spells the word of a
//                         row grapheme by grapheme (the table below) at
//                         output position 3j + 1, blanks elsewhere, and
//                         leaves out the language tag and the contexts
//       echo/             the input ids plus one at every third position,
//                         with the scripted data whose output alphabet is
//                         the input vocabulary shifted by one, so a result
//                         spells the row it was sent: "<fr>#<s1>mot<s2>#"
//       echo-float32/     "best" as float32 with 0.75 added to every id
//       echo-float16/     "best" as float16
//       echo-missing/     the output named "ids" instead of "best"
//       echo-rank1/       "best" flattened to one dimension
//       echo-short/       "best" one position short of 3L
//     and the synthesis probe folders ("ParadeeText.mlmodelc",
//     "ParadeeAcoustic.mlmodelc", "vocab.json"):
//       probe/            planted durations (ParadeeToneModels.h); each
//                         frame of "audio" starts with what the acoustic
//                         model got (the id through "en" and "asr", the
//                         voice through "en" and "voice") and ends with its
//                         noise
//       probe-novoice/    the same without "voice" inputs
//   make_paradee_models broken <folder>     one file per failure:
//       no-spanish-tag/, no-spanish-tag-no-pad/, no-numbers/, wrong-type/,
//       not-json/ (each "paradee_g2p.json"); synthesis/no-duration/,
//       synthesis/d-float16/, synthesis/d-transposed/ ([1, N, 224]),
//       synthesis/damaged/ (the text model's graph is not a graph) and
//       synthesis/vocab-array/ (each a whole synthesis folder)
//   make_paradee_models hub <folder>        the hub repository
//       "Zoviva/paradee-8m-coreml": int8/, fp32/, v1.2/int8/, v1.2/fp32/,
//       v1.3/int8/, v1.3/fp32/ with the tone models (ParadeeToneModels.h;
//       the 1.0 builds without "voice", the int8 builds with int8 tables
//       through DequantizeLinear) and v1.3/g2p/ with the spell folder
//   make_paradee_models bench <folder>      zero-compute models at the real
//       widths: 8 frames for ids 0 and 1, 7 for id 2, the noise as audio
//
// The synthesis "vocab.json" gives ids to the Kokoro generator's symbols
// (their own ids) and then to the G2P symbols that table lacks.
//
// Scripted data, our own: the input vocabulary is the nine special symbols,
// then a-z, the Latin letters of French and Spanish, the Devanagari block,
// the apostrophe and "#"; the output alphabet is the blank and the symbol
// table of ParadeeSymbols.h. The number tables and lexicons below are
// invented strings in those symbols and make no claim to be real
// pronunciations: French values carry a stress mark, every Spanish value
// starts with b, d or ɡ (some after a stress mark) and those for numbers
// ending in 1 end in o.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Dezerezizi/Kokoro/models/KokoroSymbols.h"
#include "Dezerezizi/Paradee/models/ParadeeSymbols.h"
#include "Dezerezizi/Paradee/models/ParadeeToneModels.h"
#include "Dezerezizi/models/GeneratorKit.h"
#include "platform/foundation/Text/Unicode.h"
#include "platform/ml/testing/ModelFolderWriter.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using dezerezizi::paradee_models::paradeeSymbolId;
using dezerezizi::paradee_models::paradeeSymbols;
using platform::onnxrt::Tensor;

void writeFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string utf8(char32_t scalar) {
  std::string out;
  platform::unicode::appendUtf8(out, scalar);
  return out;
}

constexpr std::string_view kSpecials[] = {"<pad>",   "<unk>", "<s1>", "<s2>", "<en-us>",
                                          "<en-gb>", "<hi>",  "<fr>", "<es>"};
constexpr std::u32string_view kLatin =
    U"abcdefghijklmnopqrstuvwxyz\u00E0\u00E2\u00E6\u00E7\u00E9\u00E8\u00EA\u00EB"
    U"\u00EE\u00EF\u00F4\u0153\u00F9\u00FB\u00FC\u00FF\u00E1\u00ED\u00F3\u00FA"
    U"\u00F1";

// What the spell model writes for a grapheme ("" for a blank).
struct Spelling {
  char32_t grapheme;
  std::string_view symbol;
};
constexpr Spelling kSpellings[] = {
    {U'a', "a"},
    {U'b', "b"},
    {U'c', "k"},
    {U'd', "d"},
    {U'e', "e"},
    {U'f', "f"},
    {U'g', "\u0261"},
    {U'h', "h"},
    {U'i', "i"},
    {U'j', "j"},
    {U'k', "k"},
    {U'l', "l"},
    {U'm', "m"},
    {U'n', "n"},
    {U'o', "o"},
    {U'p', "p"},
    {U'q', "k"},
    {U'r', "r"},
    {U's', "s"},
    {U't', "t"},
    {U'u', "u"},
    {U'v', "v"},
    {U'w', "w"},
    {U'x', "x"},
    {U'y', "y"},
    {U'z', "z"},
    {U'\u00E0', "a"},
    {U'\u00E2', "\u0251"},
    {U'\u00E6', "\u025B"},
    {U'\u00E7', "s"},
    {U'\u00E9', "e"},
    {U'\u00E8', "\u025B"},
    {U'\u00EA', "\u025B"},
    {U'\u00EB', "\u025B"},
    {U'\u00EE', "i"},
    {U'\u00EF', "i"},
    {U'\u00F4', "o"},
    {U'\u0153', "\u0153"},
    {U'\u00F9', "u"},
    {U'\u00FB', "u"},
    {U'\u00FC', "w"},
    {U'\u00FF', "i"},
    {U'\u00E1', "a"},
    {U'\u00ED', "i"},
    {U'\u00F3', "o"},
    {U'\u00FA', "u"},
    {U'\u00F1', "\u0272"},
    // Devanagari: the independent vowels, the consonants and the vowel signs;
    // the virama, the nukta and the rest of the block stay blank.
    {U'\u0905', "\u0259"},
    {U'\u0906', "a"},
    {U'\u0907', "\u026A"},
    {U'\u0908', "i"},
    {U'\u0909', "\u028A"},
    {U'\u090A', "u"},
    {U'\u090F', "e"},
    {U'\u0910', "\u025B"},
    {U'\u0913', "o"},
    {U'\u0914', "\u0254"},
    {U'\u0915', "k"},
    {U'\u0916', "x"},
    {U'\u0917', "\u0261"},
    {U'\u0918', "\u0263"},
    {U'\u0919', "\u014B"},
    {U'\u091A', "c"},
    {U'\u091B', "\u0255"},
    {U'\u091C', "\u025F"},
    {U'\u091D', "z"},
    {U'\u091E', "\u0272"},
    {U'\u091F', "\u0288"},
    {U'\u0920', "\u0288"},
    {U'\u0921', "\u0256"},
    {U'\u0922', "\u0256"},
    {U'\u0923', "\u0273"},
    {U'\u0924', "t"},
    {U'\u0925', "\u03B8"},
    {U'\u0926', "d"},
    {U'\u0927', "\u00F0"},
    {U'\u0928', "n"},
    {U'\u092A', "p"},
    {U'\u092B', "f"},
    {U'\u092C', "b"},
    {U'\u092D', "\u03B2"},
    {U'\u092E', "m"},
    {U'\u092F', "j"},
    {U'\u0930', "r"},
    {U'\u0932', "l"},
    {U'\u0935', "\u028B"},
    {U'\u0936', "\u0283"},
    {U'\u0937', "\u0282"},
    {U'\u0938', "s"},
    {U'\u0939', "\u0266"},
    {U'\u093E', "a"},
    {U'\u093F', "\u026A"},
    {U'\u0940', "i"},
    {U'\u0941', "\u028A"},
    {U'\u0942', "u"},
    {U'\u0947', "e"},
    {U'\u0948', "\u025B"},
    {U'\u094B', "o"},
    {U'\u094C', "\u0254"},
    {U'\u0902', "n"},
    {U'\u0901', "\u0303"},
};

std::vector<std::string> inputVocabulary() {
  std::vector<std::string> in(std::begin(kSpecials), std::end(kSpecials));
  for (const char32_t letter : kLatin) in.push_back(utf8(letter));
  for (char32_t scalar = 0x0900; scalar <= 0x097F; ++scalar) in.push_back(utf8(scalar));
  in.emplace_back("'");
  in.emplace_back("#");
  return in;
}

std::vector<std::string> outputAlphabet() {
  std::vector<std::string> out = {""};
  for (const std::string_view symbol : paradeeSymbols) out.emplace_back(symbol);
  return out;
}

// The spell table: output id per input id.
std::vector<std::int32_t> spellTable(const std::vector<std::string>& in) {
  std::vector<std::int32_t> table(in.size(), 0);
  for (std::size_t i = 0; i < in.size(); ++i) {
    for (const Spelling& spelling : kSpellings) {
      if (in[i] == utf8(spelling.grapheme)) {
        const int id = paradeeSymbolId(spelling.symbol);
        if (id == 0) throw std::runtime_error("no symbol " + std::string(spelling.symbol));
        table[i] = id;
      }
    }
  }
  return table;
}

// ---- Number tables ----

template <std::size_t N>
std::string pick(const std::string_view (&list)[N], std::size_t index) {
  return std::string(list[index % N]);
}

Json hindiNumbers() {
  constexpr std::string_view consonants[] = {"ʃ", "k", "d", "t", "tʃ", "p", "tʃʰ", "s", "ɑ", "n"};
  constexpr std::string_view vowels[] = {"uːnj", "eːk", "oː", "iːn", "aːr", "aːntʃ", "ɛː", "aːt", "ɔː", "ʊ"};
  Json table = Json::object();
  for (int k = 0; k <= 99; ++k) table[std::to_string(k)] = pick(consonants, k % 10) + pick(vowels, k / 10);
  for (int h = 1; h <= 9; ++h) table[std::to_string(h * 100)] = pick(consonants, h) + "ə" + "soː";
  table["thousand"] = "ɦəzaːr";
  table["lakh"] = "laːk";
  table["crore"] = "kroːr";
  return table;
}

Json frenchNumbers() {
  constexpr std::string_view first[] = {"z", "œ", "d", "t", "k", "s", "s", "s", "ɥ", "n"};
  constexpr std::string_view second[] = {"e", "i", "ø", "wa", "a", "ɛ", "i", "ɛ", "i", "ɛ"};
  constexpr std::string_view third[] = {"r", "d", "v", "t", "r", "k", "z", "t", "f", "m"};
  Json table = Json::object();
  for (int k = 0; k <= 99; ++k) {
    table[std::to_string(k)] = pick(first, k % 10) + pick(second, k / 10) + "ˈ" + pick(third, k % 10) + "ɔ";
  }
  for (int h = 1; h <= 9; ++h) table[std::to_string(h * 100)] = pick(first, h) + "ə" + "sˈɑ̃";
  table["thousand"] = "mˈil";
  table["million"] = "miljˈɔ̃";
  table["millions"] = "miljˈɔ̃z";
  table["milliard"] = "miljˈaʁ";
  table["milliards"] = "miljˈaʁz";
  return table;
}

Json spanishNumbers() {
  constexpr std::string_view initials[] = {"b", "d", "ɡ"};
  constexpr std::string_view vowels[] = {"e", "a", "i", "o", "u", "ja", "je", "we", "wa", "ai"};
  constexpr std::string_view middles[] = {"r", "n", "s", "t", "k", "l", "θ", "ʎ", "m", "β"};
  Json table = Json::object();
  for (int k = 0; k <= 99; ++k) {
    const std::string start = (k % 2 == 0 ? "ˈ" : "") + pick(initials, k);
    table[std::to_string(k)] = start + pick(vowels, k / 10) + pick(middles, k % 10) + (k % 10 == 1 ? "o" : "e");
  }
  for (int h = 1; h <= 9; ++h) table[std::to_string(h * 100)] = pick(initials, h) + "ˈjentos";
  table["100"] = "ˈbjen";
  table["100+"] = "bjˈento";
  table["thousand"] = "ɡˈil";
  table["millón"] = "bijˈon";
  table["millones"] = "bijˈones";
  return table;
}

// ---- Lexicons ----

struct Entry {
  std::string_view key;
  std::string_view phonemes;
};

Json lexiconOf(std::initializer_list<Entry> words, std::initializer_list<Entry> inContext) {
  Json w = Json::object();
  Json c = Json::object();
  for (const Entry& entry : words) w[std::string(entry.key)] = std::string(entry.phonemes);
  for (const Entry& entry : inContext) c[std::string(entry.key)] = std::string(entry.phonemes);
  return Json{{"w", w}, {"c", c}};
}

Json lexicons() {
  Json lexicon = Json::object();
  lexicon["en-us"] =
      lexiconOf({{"APPLE", "ˈapəl"}, {"Apple", "ˈabəl"}, {"apple", "ˈɛpəl"}, {"hello", "həlˈo"}, {"world", "wˈɝld"},
                 {"the", "ðə"},      {"a", "ə"},         {"of", "əv"},       {"and", "ˈand"},    {"to", "tu"},
                 {"is", "ɪz"},       {"in", "ɪn"},       {"it", "ɪt"},       {"for", "fɔr"},     {"on", "ɑn"},
                 {"with", "wɪθ"},    {"cause", "kˈɔz"},  {"one", "wˈən"},    {"uh", ""},         {"read", "rˈid"}},
                {{"read\t#\t#", "rˈɛd"}, {"the\t#\ta", ""}});
  lexicon["en-gb"] = lexiconOf({{"hello", "həlˈəʊ"},
                                {"world", "wˈɜːld"},
                                {"the", "ðə"},
                                {"tomato", "təmˈɑːtəʊ"},
                                {"schedule", "ʃˈɛdjuːl"},
                                {"Bath", "bˈɑːθ"},
                                {"uh", ""}},
                               {{"the\t#\ta", "ði"}});
  lexicon["hi"] = lexiconOf({{"है", "ɦɛ"},   {"और", "ɔr"},           {"के", "ke"},
                             {"की", "ki"},  {"में", "me\u0303"},      {"से", "se"},
                             {"का", "ka"},  {"को", "ko"},           {"यह", "jɛ"},
                             {"एक", "ek"},  {"प्रतिशत", "prətɪʃət"}, {"लोग", "loɡ"},
                             {"भी", "bʰi"}, {"पर", "pər"},          {"नहीं", "nəɦi\u0303"},
                             {"हैं", "ɦɛ̃"},   {"था", "tʰa"},          {"ने", "ne"},
                             {"कि", "kɪ"},  {"तो", "to"},           {"हाँ", ""}},
                            {{"के\tा\t#", "kɛ"}, {"है\t#\t#", ""}});
  lexicon["fr"] = lexiconOf(
      {{"le", "lə"},   {"la", "la"},   {"les", "le"},         {"de", "də"},         {"des", "de"},  {"et", "e"},
       {"un", "œ̃"},    {"une", "yn"},  {"est", "ɛ"},          {"il", "il"},         {"elle", "ɛl"}, {"nous", "nu"},
       {"vous", "vu"}, {"dans", "dɑ̃"}, {"pour", "puʁ"},       {"cent", "sɑ̃"},       {"sur", "syʁ"}, {"avec", "avɛk"},
       {"pas", "pa"},  {"qui", "ki"},  {"Bonjour", "bɔ̃ʒˈuʁ"}, {"bonjour", "bɔ̃ʒuʁ"}, {"hum", ""}},
      {{"les\t#\ta", "lez"}, {"les\t#\te", "lez"}, {"est\tl\ti", "ɛt"}, {"un\t#\ta", ""}});
  lexicon["es"] = lexiconOf(
      {{"el", "el"},   {"la", "la"},    {"los", "los"},    {"las", "las"},  {"de", "de"},   {"y", "i"},
       {"en", "en"},   {"que", "ke"},   {"un", "un"},      {"una", "ˈuna"}, {"por", "por"}, {"ciento", "θjˈento"},
       {"con", "kon"}, {"es", "es"},    {"para", "ˈpaɾa"}, {"del", "del"},  {"se", "se"},   {"su", "su"},
       {"al", "al"},   {"más", "mˈas"}, {"eh", ""}},
      {{"y\to\t#", "j"}, {"de\t#\ta", "ð"}, {"un\t#\tu", ""}});
  return lexicon;
}

Json numbers() { return Json{{"hi", hindiNumbers()}, {"fr", frenchNumbers()}, {"es", spanishNumbers()}}; }

// Every phoneme value is made of the output alphabet's symbols, so that a
// front-end test can tell them from anything else.
void checkSymbols(const Json& table, const std::string& where) {
  for (const auto& [key, value] : table.items()) {
    const std::string text = value.get<std::string>();
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t start = i;
      platform::unicode::decodeNext(text, i);
      if (paradeeSymbolId(std::string_view(text).substr(start, i - start)) == 0) {
        throw std::runtime_error(where + " " + key + ": " + text + " is not in the symbol table");
      }
    }
  }
}

std::string dump(const Json& document) { return document.dump(1, ' ', false) + "\n"; }

Json dataFile(const std::vector<std::string>& in, const std::vector<std::string>& out) {
  Json vocab = Json::object();
  vocab["in"] = in;
  vocab["out"] = out;
  Json document = Json::object();
  document["vocab"] = vocab;
  document["numbers"] = numbers();
  document["lexicon"] = lexicons();
  for (const auto& [code, table] : document["numbers"].items()) checkSymbols(table, "numbers " + code);
  for (const auto& [code, entry] : document["lexicon"].items()) {
    checkSymbols(entry["w"], "lexicon " + code);
    checkSymbols(entry["c"], "lexicon " + code);
  }
  return document;
}

// ---- Models ----

Tensor int64s(std::vector<std::int64_t> values) {
  const auto count = static_cast<std::int64_t>(values.size());
  return Tensor::of<std::int64_t>({count}, std::span<const std::int64_t>(values));
}

Tensor int32s(std::vector<std::int32_t> values) {
  const auto count = static_cast<std::int64_t>(values.size());
  return Tensor::of<std::int32_t>({count}, std::span<const std::int32_t>(values));
}

std::string graph(std::string_view outputs, std::string_view body) {
  return "<ir_version: 8, opset_import: [\"\" : 17]>\ng2p (int32[B, L] chars, int32[B, L] pad) => (" +
         std::string(outputs) + ") {\n" + std::string(body) + "}\n";
}

std::string spellModel(const std::vector<std::string>& in) {
  auto id = [&](std::string_view symbol) {
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (in[i] == symbol) return static_cast<std::int32_t>(i);
    }
    throw std::runtime_error("no input " + std::string(symbol));
  };
  const platform::onnxrt::test::Initializers initializers = {
      {"table", int32s(spellTable(in))},          {"s1", int32s({id("<s1>")})}, {"s2", int32s({id("<s2>")})},
      {"axis1", Tensor::scalar<std::int64_t>(1)}, {"axis2", int64s({2})},       {"flat", int64s({0, -1})}};
  // Inside the word: <s1> seen, <s2> not yet (both map to blanks anyway).
  return platform::ml::test::onnxFromText(graph("int32[B, M] best", R"(
  mapped = Gather <axis = 0> (table, chars)
  isS1 = Equal(chars, s1)
  isS2 = Equal(chars, s2)
  f1 = Cast <to = 1> (isS1)
  f2 = Cast <to = 1> (isS2)
  c1 = CumSum(f1, axis1)
  c2 = CumSum(f2, axis1)
  inside = Sub(c1, c2)
  mf = Cast <to = 1> (mapped)
  kept = Mul(mf, inside)
  ids = Cast <to = 6> (kept)
  zero = Sub(ids, ids)
  z3 = Unsqueeze(zero, axis2)
  i3 = Unsqueeze(ids, axis2)
  triple = Concat <axis = 2> (z3, i3, z3)
  best = Reshape(triple, flat)
)"),
                                          initializers);
}

enum class Echo { int32, float32, float16, missing, rank1, shortened };

std::string echoModel(Echo variant) {
  platform::onnxrt::test::Initializers initializers = {
      {"one", int32s({1})},   {"axis2", int64s({2})}, {"flat", int64s({0, -1})}, {"line", int64s({-1})},
      {"start", int64s({0})}, {"stop", int64s({-1})}, {"axis1", int64s({1})}};
  const std::vector<float> fraction = {0.75f};
  initializers.emplace_back("fraction", Tensor::of<float>({1}, std::span<const float>(fraction)));
  std::string body = R"(
  ids = Add(chars, one)
  zero = Sub(ids, ids)
  z3 = Unsqueeze(zero, axis2)
  i3 = Unsqueeze(ids, axis2)
  triple = Concat <axis = 2> (i3, z3, z3)
)";
  std::string outputs;
  switch (variant) {
    case Echo::int32:
      outputs = "int32[B, M] best";
      body += "  best = Reshape(triple, flat)\n";
      break;
    case Echo::float32:
      outputs = "float[B, M] best";
      body +=
          "  flatIds = Reshape(triple, flat)\n  asFloat = Cast <to = 1> (flatIds)\n"
          "  best = Add(asFloat, fraction)\n";
      break;
    case Echo::float16:
      outputs = "float16[B, M] best";
      body += "  flatIds = Reshape(triple, flat)\n  best = Cast <to = 10> (flatIds)\n";
      break;
    case Echo::missing:
      outputs = "int32[B, M] ids3";
      body += "  ids3 = Reshape(triple, flat)\n";
      break;
    case Echo::rank1:
      outputs = "int32[N] best";
      body += "  best = Reshape(triple, line)\n";
      break;
    case Echo::shortened:
      outputs = "int32[B, M] best";
      body += "  full = Reshape(triple, flat)\n  best = Slice(full, start, stop, axis1)\n";
      break;
  }
  return platform::ml::test::onnxFromText(graph(outputs, body), initializers);
}

void g2pFolder(const fs::path& folder, const std::string& onnx, const Json& data) {
  fs::create_directories(folder);
  platform::ml::test::writeModelFolder(folder, "ParadeeG2P", onnx);
  writeFile(folder / "paradee_g2p.json", dump(data));
}

// ---- Synthesis models ----

// The synthesis vocabulary: the Kokoro generator's symbols with their ids,
// then the G2P symbols that table lacks, so the English lexicon's tokens and
// the G2P output both survive the encoding.
std::vector<std::string> synthesisSymbols() {
  std::vector<std::string> symbols;
  for (const std::string_view symbol : dezerezizi::kokoro_models::kokoroSymbols) symbols.emplace_back(symbol);
  for (const std::string_view symbol : paradeeSymbols) {
    if (std::find(symbols.begin(), symbols.end(), symbol) == symbols.end()) symbols.emplace_back(symbol);
  }
  return symbols;
}

// Ids 1 upward; 0 is the boundary id.
std::string synthesisVocab() {
  const std::vector<std::string> symbols = synthesisSymbols();
  for (std::size_t i = 0; i < dezerezizi::kokoro_models::kokoroSymbols.size(); ++i) {
    if (dezerezizi::kokoro_models::kokoroSymbolId(i) != static_cast<std::int32_t>(i) + 1) {
      throw std::runtime_error("the Kokoro ids are not 1 upward");
    }
  }
  Json vocab = Json::object();
  for (std::size_t i = 0; i < symbols.size(); ++i) vocab[symbols[i]] = static_cast<int>(i) + 1;
  return dump(vocab);
}

std::int32_t vocabularySize() { return static_cast<std::int32_t>(synthesisSymbols().size()) + 1; }

using dezerezizi::generators::floats;

enum class Build { fp32, int8 };

std::string header(std::string_view name, bool voice, std::string_view inputs, std::string_view outputs) {
  return "<ir_version: 8, opset_import: [\"\" : 17]>\n" + std::string(name) + " (" + std::string(inputs) +
         (voice ? ", int32[1] voice" : "") + ") => (" + std::string(outputs) + ") {\n";
}

constexpr std::string_view kTextInputs = "int32[1, N] input_ids";
constexpr std::string_view kTextOutputs = "float[1, N] duration, float[1, 224, N] d, float[1, 512, N] asr_tok";
constexpr std::string_view kAcousticInputs = "float[1, 224, F] en, float[1, 512, F] asr, float[1, 1, S] noise";

// A table by id, as float32 or as int8 steps of `scale` dequantized in the
// graph; the graph line that makes `name` from it.
std::string table(platform::onnxrt::test::Initializers& initializers, const std::string& name,
                  const std::vector<float>& values, Build build, float scale) {
  if (build == Build::fp32) {
    initializers.emplace_back(name, floats({static_cast<std::int64_t>(values.size())}, values));
    return "";
  }
  std::vector<std::int8_t> steps;
  for (const float value : values) {
    const float step = value / scale;
    if (step != static_cast<float>(static_cast<std::int8_t>(step))) throw std::runtime_error(name + " is not int8");
    steps.push_back(static_cast<std::int8_t>(step));
  }
  const auto count = static_cast<std::int64_t>(steps.size());
  initializers.emplace_back(name + "Q", Tensor::of<std::int8_t>({count}, std::span<const std::int8_t>(steps)));
  initializers.emplace_back(name + "Scale", Tensor::scalar<float>(scale));
  initializers.emplace_back(name + "Zero", Tensor::scalar<std::int8_t>(0));
  return "  " + name + " = DequantizeLinear(" + name + "Q, " + name + "Scale, " + name + "Zero)\n";
}

void textCommon(platform::onnxrt::test::Initializers& initializers) {
  initializers.emplace_back("zeroScalar", Tensor::scalar<float>(0.0f));
  initializers.emplace_back("axis1", int64s({1}));
  initializers.emplace_back("reps222", int64s({1, 222, 1}));
  initializers.emplace_back("reps512", int64s({1, 512, 1}));
}

// Durations and tone frequencies by id; "d" holds the frequency in channel
// 0 and the voice in channel 1; "asr_tok" is zero.
struct TextFaults {
  bool noDuration = false;
  bool dFloat16 = false;
  bool dTransposed = false;
};
std::string toneText(Build build, bool voice, TextFaults faults = {}) {
  const std::int32_t size = vocabularySize();
  std::vector<float> durations;
  std::vector<float> frequencies;
  for (std::int32_t id = 0; id < size; ++id) {
    durations.push_back(dezerezizi::paradee_models::toneDuration(id));
    frequencies.push_back(static_cast<float>(dezerezizi::paradee_models::toneFrequency(id)));
  }
  platform::onnxrt::test::Initializers initializers;
  textCommon(initializers);
  std::string body = table(initializers, "durations", durations, build, 0.5f) +
                     table(initializers, "frequencies", frequencies, build, 40.0f);
  std::string outputs(kTextOutputs);
  const std::string durationName = faults.noDuration ? "dur" : "duration";
  if (faults.noDuration) outputs.replace(outputs.find("duration"), 8, "dur");
  body += "  " + durationName + " = Gather <axis = 0> (durations, input_ids)\n";
  body += R"(  freq = Gather <axis = 0> (frequencies, input_ids)
  zero = Mul(freq, zeroScalar)
)";
  body += voice ? "  vf = Cast <to = 1> (voice)\n  voiceRow = Add(zero, vf)\n" : "  voiceRow = Identity(zero)\n";
  body += R"(  f3 = Unsqueeze(freq, axis1)
  v3 = Unsqueeze(voiceRow, axis1)
  z3 = Unsqueeze(zero, axis1)
  rest = Tile(z3, reps222)
  asr_tok = Tile(z3, reps512)
)";
  if (faults.dFloat16) {
    outputs.replace(outputs.find("float[1, 224, N] d"), 18, "float16[1, 224, N] d");
    body += "  d32 = Concat <axis = 1> (f3, v3, rest)\n  d = Cast <to = 10> (d32)\n";
  } else if (faults.dTransposed) {
    outputs.replace(outputs.find("float[1, 224, N] d"), 18, "float[1, N, 224] d");
    body += "  d32 = Concat <axis = 1> (f3, v3, rest)\n  d = Transpose <perm = [0, 2, 1]> (d32)\n";
  } else {
    body += "  d = Concat <axis = 1> (f3, v3, rest)\n";
  }
  return platform::ml::test::onnxFromText(header("paradee_text", voice, kTextInputs, outputs) + body + "}\n",
                                          initializers);
}

// Frame by frame a sine at channel 0's frequency, loud by the voice, plus
// the noise scaled by 1e-3.
std::string toneAcoustic(bool voice) {
  std::vector<float> steps(600);
  for (std::size_t n = 0; n < steps.size(); ++n) {
    steps[n] = static_cast<float>(2.0 * 3.14159265358979323846 * static_cast<double>(n) / 24000.0);
  }
  const platform::onnxrt::test::Initializers initializers = {
      {"steps", floats({1, 1, 600}, steps)},
      {"start0", int64s({0})},
      {"end1", int64s({1})},
      {"axes1", int64s({1})},
      {"tenth", Tensor::scalar<float>(0.1f)},
      {"milli", Tensor::scalar<float>(dezerezizi::paradee_models::toneNoiseScale)},
      {"frames600", int64s({1, -1, 600})},
      {"flat", int64s({1, 1, -1})}};
  std::string body = R"(  f = Slice(en, start0, end1, axes1)
  ft = Transpose <perm = [0, 2, 1]> (f)
  phase = Mul(ft, steps)
  wave = Sin(phase)
)";
  body += voice ? "  vf = Cast <to = 1> (voice)\n  scaled = Mul(vf, tenth)\n  amp = Add(scaled, tenth)\n"
                : "  amp = Identity(tenth)\n";
  body += R"(  tone = Mul(wave, amp)
  n3 = Reshape(noise, frames600)
  quiet = Mul(n3, milli)
  sum = Add(tone, quiet)
  audio = Reshape(sum, flat)
)";
  return platform::ml::test::onnxFromText(
      header("paradee_acoustic", voice, kAcousticInputs, "float[1, 1, S] audio") + body + "}\n", initializers);
}

// Planted durations; "d" holds the id in every channel but 1, which holds
// the voice (-1 without one); "asr_tok" minus the id.
std::string probeText(bool voice) {
  std::vector<float> durations(static_cast<std::size_t>(vocabularySize()), 1.0f);
  std::copy(dezerezizi::paradee_models::probeDurations.begin(), dezerezizi::paradee_models::probeDurations.end(),
            durations.begin());
  platform::onnxrt::test::Initializers initializers;
  textCommon(initializers);
  initializers.emplace_back("durations", floats({static_cast<std::int64_t>(durations.size())}, durations));
  initializers.emplace_back("minusOne", Tensor::scalar<float>(-1.0f));
  std::string body = R"(  duration = Gather <axis = 0> (durations, input_ids)
  idf = Cast <to = 1> (input_ids)
  zero = Mul(idf, zeroScalar)
)";
  body += voice ? "  vf = Cast <to = 1> (voice)\n  voiceRow = Add(zero, vf)\n" : "  voiceRow = Add(zero, minusOne)\n";
  body += R"(  i3 = Unsqueeze(idf, axis1)
  v3 = Unsqueeze(voiceRow, axis1)
  rest = Tile(i3, reps222)
  d = Concat <axis = 1> (i3, v3, rest)
  negative = Mul(i3, minusOne)
  asr_tok = Tile(negative, reps512)
)";
  return platform::ml::test::onnxFromText(header("paradee_text", voice, kTextInputs, kTextOutputs) + body + "}\n",
                                          initializers);
}

// Each frame: en channel 0, asr channel 511, en channel 1, the voice (-1
// without one), then the frame's noise from its fifth value on.
std::string probeAcoustic(bool voice) {
  const platform::onnxrt::test::Initializers initializers = {{"c0", int64s({0})},
                                                             {"c1", int64s({1})},
                                                             {"c2", int64s({2})},
                                                             {"c511", int64s({511})},
                                                             {"c512", int64s({512})},
                                                             {"axes1", int64s({1})},
                                                             {"axes2", int64s({2})},
                                                             {"c4", int64s({4})},
                                                             {"c600", int64s({600})},
                                                             {"frames600", int64s({1, -1, 600})},
                                                             {"flat", int64s({1, 1, -1})},
                                                             {"zeroScalar", Tensor::scalar<float>(0.0f)},
                                                             {"minusOne", Tensor::scalar<float>(-1.0f)}};
  std::string body = R"(  e0 = Slice(en, c0, c1, axes1)
  e1 = Slice(en, c1, c2, axes1)
  a511 = Slice(asr, c511, c512, axes1)
  t0 = Transpose <perm = [0, 2, 1]> (e0)
  t1 = Transpose <perm = [0, 2, 1]> (e1)
  ta = Transpose <perm = [0, 2, 1]> (a511)
  zeros = Mul(t0, zeroScalar)
)";
  body += voice ? "  vf = Cast <to = 1> (voice)\n  vcol = Add(zeros, vf)\n" : "  vcol = Add(zeros, minusOne)\n";
  body += R"(  n3 = Reshape(noise, frames600)
  tail = Slice(n3, c4, c600, axes2)
  frame = Concat <axis = 2> (t0, ta, t1, vcol, tail)
  audio = Reshape(frame, flat)
)";
  return platform::ml::test::onnxFromText(
      header("paradee_acoustic", voice, kAcousticInputs, "float[1, 1, S] audio") + body + "}\n", initializers);
}

// Zero-compute models at the real widths: 8 frames for ids 0 and 1, 7 for
// id 2, every channel the duration, and the noise as the audio.
std::string benchText() {
  std::vector<float> durations(static_cast<std::size_t>(vocabularySize()), 8.0f);
  durations[2] = 7.0f;
  platform::onnxrt::test::Initializers initializers;
  textCommon(initializers);
  initializers.emplace_back("durations", floats({static_cast<std::int64_t>(durations.size())}, durations));
  initializers.emplace_back("reps224", int64s({1, 224, 1}));
  const std::string body = R"(  duration = Gather <axis = 0> (durations, input_ids)
  i3 = Unsqueeze(duration, axis1)
  d = Tile(i3, reps224)
  asr_tok = Tile(i3, reps512)
)";
  return platform::ml::test::onnxFromText(header("paradee_text", true, kTextInputs, kTextOutputs) + body + "}\n",
                                          initializers);
}

std::string benchAcoustic() {
  return platform::ml::test::onnxFromText(header("paradee_acoustic", true, kAcousticInputs, "float[1, 1, S] audio") +
                                          "  audio = Identity(noise)\n}\n");
}

void synthesisFolder(const fs::path& folder, const std::string& text, const std::string& acoustic) {
  fs::create_directories(folder);
  platform::ml::test::writeModelFolder(folder, "ParadeeText", text);
  platform::ml::test::writeModelFolder(folder, "ParadeeAcoustic", acoustic);
  writeFile(folder / "vocab.json", synthesisVocab());
}

// The hub repository "Zoviva/paradee-8m-coreml": the six tone folders and
// the version 1.3 G2P folder with the spell model.
void hubTree(const fs::path& folder) {
  struct Case {
    std::string_view path;
    Build build;
    bool voice;
  };
  constexpr Case cases[] = {{"int8", Build::int8, false},     {"fp32", Build::fp32, false},
                            {"v1.2/int8", Build::int8, true}, {"v1.2/fp32", Build::fp32, true},
                            {"v1.3/int8", Build::int8, true}, {"v1.3/fp32", Build::fp32, true}};
  for (const Case& each : cases) {
    synthesisFolder(folder / each.path, toneText(each.build, each.voice), toneAcoustic(each.voice));
  }
  const std::vector<std::string> in = inputVocabulary();
  g2pFolder(folder / "v1.3" / "g2p", spellModel(in), dataFile(in, outputAlphabet()));
}

void brokenSynthesis(const fs::path& folder) {
  const std::string acoustic = toneAcoustic(true);
  synthesisFolder(folder / "no-duration", toneText(Build::fp32, true, {.noDuration = true}), acoustic);
  synthesisFolder(folder / "d-float16", toneText(Build::fp32, true, {.dFloat16 = true}), acoustic);
  synthesisFolder(folder / "d-transposed", toneText(Build::fp32, true, {.dTransposed = true}), acoustic);
  synthesisFolder(folder / "damaged", toneText(Build::fp32, true), acoustic);
  writeFile(folder / "damaged" / "ParadeeText.mlmodelc" / "weights" / "main.onnx", "not a graph");
  synthesisFolder(folder / "vocab-array", toneText(Build::fp32, true), acoustic);
  writeFile(folder / "vocab-array" / "vocab.json", "[\"a\", \"b\"]\n");
}

void scripted(const fs::path& folder) {
  const std::vector<std::string> in = inputVocabulary();
  g2pFolder(folder / "spell", spellModel(in), dataFile(in, outputAlphabet()));
  std::vector<std::string> shifted = {""};
  shifted.insert(shifted.end(), in.begin(), in.end());
  const Json echo = dataFile(in, shifted);
  const std::pair<std::string_view, Echo> variants[] = {
      {"echo", Echo::int32},           {"echo-float32", Echo::float32}, {"echo-float16", Echo::float16},
      {"echo-missing", Echo::missing}, {"echo-rank1", Echo::rank1},     {"echo-short", Echo::shortened}};
  for (const auto& [name, variant] : variants) g2pFolder(folder / name, echoModel(variant), echo);
  synthesisFolder(folder / "probe", probeText(true), probeAcoustic(true));
  synthesisFolder(folder / "probe-novoice", probeText(false), probeAcoustic(false));
}

void broken(const fs::path& folder) {
  const std::vector<std::string> in = inputVocabulary();
  const auto without = [&](std::initializer_list<std::string_view> dropped) {
    std::vector<std::string> kept;
    for (const std::string& entry : in) {
      if (std::find(dropped.begin(), dropped.end(), entry) == dropped.end()) kept.push_back(entry);
    }
    return kept;
  };
  writeFile(folder / "no-spanish-tag" / "paradee_g2p.json", dump(dataFile(without({"<es>"}), outputAlphabet())));
  writeFile(folder / "no-spanish-tag-no-pad" / "paradee_g2p.json",
            dump(dataFile(without({"<es>", "<pad>"}), outputAlphabet())));
  Json noNumbers = dataFile(in, outputAlphabet());
  noNumbers.erase("numbers");
  writeFile(folder / "no-numbers" / "paradee_g2p.json", dump(noNumbers));
  Json wrongType = dataFile(in, outputAlphabet());
  wrongType["lexicon"]["fr"]["w"]["le"] = 5;
  writeFile(folder / "wrong-type" / "paradee_g2p.json", dump(wrongType));
  writeFile(folder / "not-json" / "paradee_g2p.json", std::string("\x89PNG\r\n{\"vocab\": [", 17));
  brokenSynthesis(folder / "synthesis");
}

}  // namespace

int main(int argc, char** argv) {
  const auto bench = [](const fs::path& folder) { synthesisFolder(folder, benchText(), benchAcoustic()); };
  return dezerezizi::generators::runProfiles(argc, argv, "make_paradee_models",
                                             {{"scripted", scripted}, {"broken", broken}, {"hub", hubTree},
                                              {"bench", bench}});
}
