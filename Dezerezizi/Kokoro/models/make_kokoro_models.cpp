// Writes the Kokoro test files, deterministically (the same bytes on every
// run), in one of four profiles:
//
//   make_kokoro_models scripted <folder>   "vocab.json" of our own symbol
//       table (KokoroSymbols.h, ids 1 to 177, the Mandarin alphabet 178 to
//       243), and seeded voice packs in both forms: voices/<voice>.bin (510
//       rows of 256 little-endian float32) and voices/<voice>.json (keys "1"
//       to "510"), holding the same values
//   make_kokoro_models broken <folder>     one file per failure:
//       vocab-array/vocab.json        a top-level array
//       voices/three-extra-bytes.bin  522243 bytes
//       voices/one-too-many.bin       522244 bytes
//       voices/row7-short.json        row 7 has 255 numbers
//       stages/nan-duration/          a postAlbert whose durations are NaN
//       stages/no-asr/                an alignment without its "asr" output
//       stages/fixed-noise/           a noise stage that takes 7 frames only
//       v3/short-generator/           a source generator of 600 F - 1 samples
//       v3/no-features/               a decoder (bucket 120) without "features"
//       v3/not-compiling/             an ALBERT bucket 32 package that does
//                                     not compile
//   make_kokoro_models bench <folder>      the English repository folder
//       below <folder> with the bench stage models (KokoroBenchStageModels.h),
//       the scripted vocabulary and af_heart; made at benchmark time, never
//       by the build
//   make_kokoro_models bench-v3 <folder>   the v3 asset folders (base, fast,
//       decoder) with the bench work beside the scripted v3 graphs
//       (KokoroBenchStageModels.h); made at benchmark time only
//   make_kokoro_models hub <folder> <mandarin> <g2p> <lexicons>
//       the hub content per revision, the "main" stage folders replaced by
//       the scripted stage models (KokoroStageModels.h), the vocabularies by
//       the scripted one, and the language assets by the scripted sets: the
//       Japanese dictionary, the Mandarin tables and g2pW bundle of
//       <mandarin> (build/tts-assets/zh-scripted), the English and
//       multilingual G2P folders of <g2p> (a scripted "kokoro" folder) and
//       the US and GB lexicons of <lexicons>
//
// The scripted profile also writes the stage models to stages/ and their
// token table to stage-script.json, the v3 models (KokoroV3Models.h) as a
// v3 asset folder's v3/base, v3/fast and v3/decoder, and the other source
// generator forms to v3/generators/<form>/. At the v3 and base revisions
// the hub content holds the same v3 models, the scripted vocabulary and
// manifests that list them.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Kokoro/models/KokoroBenchStageModels.h"
#include "Dezerezizi/Kokoro/models/KokoroHubContent.h"
#include "Dezerezizi/Kokoro/models/KokoroStageModels.h"
#include "Dezerezizi/Kokoro/models/KokoroSymbols.h"
#include "Dezerezizi/Kokoro/models/KokoroV3Models.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "Dezerezizi/tests/support/MorphDictionaryWriter.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace {

namespace fs = std::filesystem;
using dezerezizi::kokoro_models::kokoroMandarinSymbolId;
using dezerezizi::kokoro_models::kokoroMandarinSymbols;
using dezerezizi::kokoro_models::kokoroSymbolId;
using dezerezizi::kokoro_models::kokoroSymbols;

constexpr std::size_t kRows = 510;
constexpr std::size_t kRow = 256;

void writeFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A JSON string literal of plain UTF-8 text.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string vocabJson() {
  std::string out = "{";
  for (std::size_t i = 0; i < kokoroSymbols.size(); ++i) {
    if (i) out += ",";
    out += "\n  " + quoted(kokoroSymbols[i]) + ": " + std::to_string(kokoroSymbolId(i));
  }
  for (std::size_t i = 0; i < kokoroMandarinSymbols.size(); ++i) {
    out += ",\n  " + quoted(kokoroMandarinSymbols[i]) + ": " + std::to_string(kokoroMandarinSymbolId(i));
  }
  return out + "\n}\n";
}

// Values in [-1, 1) from a seeded generator, made from its bits alone so
// that every standard library gives the same ones.
std::vector<float> packValues(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<float> values(kRows * kRow);
  for (auto& value : values) {
    const auto bits = static_cast<std::uint32_t>(random() >> 40);  // 24 bits
    value = static_cast<float>(bits) / 8388608.0f - 1.0f;
  }
  return values;
}

std::string binaryPack(const std::vector<float>& values) {
  std::string bytes(values.size() * sizeof(float), '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// Rows 1 to 510 of the values; `rowLength(k)` numbers in row k.
template <class RowLength>
std::string jsonPack(const std::vector<float>& values, RowLength rowLength) {
  std::string out = "{";
  for (std::size_t k = 1; k <= kRows; ++k) {
    if (k > 1) out += ",";
    out += "\n\"" + std::to_string(k) + "\": [";
    const std::size_t count = rowLength(k);
    for (std::size_t j = 0; j < count; ++j) {
      if (j) out += ", ";
      out += platform::json::shortestText(values[(k - 1) * kRow + j % kRow]);
    }
    out += "]";
  }
  return out + "\n}\n";
}

struct Voice {
  std::string_view name;
  std::uint64_t seed;
};
constexpr Voice kVoices[] = {{"af_heart", 101}, {"bf_emma", 202}};

void writeV3Folder(const fs::path& folder, bool compiledNoise) {
  namespace km = dezerezizi::kokoro_models;
  km::writeV3BaseModels(folder / "base", compiledNoise);
  km::writeV3FastModels(folder / "fast");
  km::writeV3DecoderModels(folder / "decoder");
}

void scripted(const fs::path& folder) {
  namespace km = dezerezizi::kokoro_models;
  using Form = km::v3_detail::GeneratorForm;
  writeV3Folder(folder / "v3", false);
  const std::pair<const char*, Form> forms[] = {
      {"b", Form::b}, {"weights-row", Form::weightsRow}, {"weights-column", Form::weightsColumn}, {"x-pre", Form::xPre}};
  for (const auto& [name, form] : forms) {
    km::writeV3Model(folder / "v3" / "generators" / name, "KokoroSourceGenerator", km::v3_detail::sourceGenerator(form));
  }
  writeFile(folder / "vocab.json", vocabJson());
  dezerezizi::kokoro_models::writeScriptedStageModels(folder / "stages");
  writeFile(folder / "stage-script.json", dezerezizi::kokoro_models::scriptedTableJson());
  for (const Voice& voice : kVoices) {
    const auto values = packValues(voice.seed);
    writeFile(folder / "voices" / (std::string(voice.name) + ".bin"), binaryPack(values));
    writeFile(folder / "voices" / (std::string(voice.name) + ".json"),
              jsonPack(values, [](std::size_t) { return kRow; }));
  }
}

// One stage folder per failure, each named as the stage it replaces.
void brokenStages(const fs::path& folder) {
  namespace ml = platform::ml;
  const std::string header = "<ir_version: 8, opset_import: [\"\" : 17]>\n";
  const auto write = [](const fs::path& parent, const std::string& name, const std::string& text,
                        std::map<std::string, ml::MultiArrayConstraint> constraints = {}) {
    ml::test::TestFunction function;
    function.onnx = ml::test::onnxFromText(text);
    function.inputConstraints = std::move(constraints);
    fs::create_directories(parent);
    dezerezizi::kokoro_models::stage_detail::addMarker(ml::test::writeModelFolder(parent, name, {function}));
  };
  write(folder / "nan-duration", "KokoroPostAlbert",
        header +
            "postAlbert (float[1, N, 1] bert_dur, int32[1, N] input_ids, float[1, 128] style_s, float[1] speed, "
            "int32[1, N] attention_mask) => (float[1, N] duration, float[1, N, 1] d, float[1, 1, N] t_en) {\n"
            "  ids = Cast<to = 1>(input_ids)\n  zero = Constant<value = float {0.0}>()\n"
            "  none = Div(zero, zero)\n  duration = Mul(ids, none)\n  d = Identity(bert_dur)\n"
            "  t_en = Transpose<perm = [0, 2, 1]>(bert_dur)\n}\n");
  write(folder / "no-asr", "KokoroAlignment",
        header +
            "alignment (int32[1, N] pred_dur, float[1, N, 1] d, float[1, 1, N] t_en) => (float[1, 1, N] en) {\n"
            "  en = Identity(t_en)\n}\n");
  write(folder / "fixed-noise", "KokoroNoise_v2",
        header +
            "noise (float[1, 7] F0_curve, float[1, 128] style_timbre) => (float[1, 1, 7] x_source_0, "
            "float[1, 1, 7] x_source_1) {\n  shape = Constant<value = int64[3] {1, 1, 7}>()\n"
            "  x_source_0 = Reshape(F0_curve, shape)\n  x_source_1 = Identity(x_source_0)\n}\n",
        {{"F0_curve", ml::test::fixedConstraint(ml::MultiArrayDataType::float32, {1, 7})}});
}

void broken(const fs::path& folder) {
  writeFile(folder / "vocab-array" / "vocab.json", "[\"a\", 1, \"b\", 2]\n");
  const auto values = packValues(303);
  std::string bytes = binaryPack(values);
  writeFile(folder / "voices" / "three-extra-bytes.bin", bytes + std::string("\x01\x02\x03", 3));
  writeFile(folder / "voices" / "one-too-many.bin", bytes + std::string("\x01\x02\x03\x04", 4));
  writeFile(folder / "voices" / "row7-short.json",
            jsonPack(values, [](std::size_t k) { return k == 7 ? kRow - 1 : kRow; }));
  brokenStages(folder / "stages");
  namespace km = dezerezizi::kokoro_models;
  km::writeV3Model(folder / "v3" / "short-generator", "KokoroSourceGenerator",
                   km::v3_detail::sourceGenerator(km::v3_detail::GeneratorForm::short_));
  km::writeV3Model(folder / "v3" / "no-features", "KokoroDecoderPre_120", km::v3_detail::decoder(120, false));
  const fs::path package = folder / "v3" / "not-compiling" / "KokoroAlbert_32.mlpackage";
  writeFile(package / "Manifest.json", "{\"formatVersion\": 1, \"functions\": [{\"name\": \"main\"}]}\n");
  writeFile(package / "Data" / "main.onnx", "not a graph");
}

// Every file below `folder`, by its path relative to it, under `prefix`.
void readTree(const fs::path& folder, const std::string& prefix, std::map<std::string, std::string>& into) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    into[prefix + fs::relative(entry.path(), folder).generic_string()] =
        platform::files::readWholeFile(entry.path());
  }
}

// The scripted v3 models in place of the placeholders of the v3 content.
dezerezizi::kokorohub::V3Replacements v3Replacements() {
  namespace km = dezerezizi::kokoro_models;
  const auto work = platform::PrivateTempFolder::create("kokoro-v3-");
  dezerezizi::kokorohub::V3Replacements replacements;
  km::writeV3FastModels(work.path() / "fast");
  km::writeV3DecoderModels(work.path() / "decoder");
  readTree(work.path() / "fast", "fast/", replacements.languageFiles);
  readTree(work.path() / "decoder", "decoder/", replacements.languageFiles);
  for (const std::string directory : {"ANE", "ANE-zh"}) {
    km::writeV3BaseModels(work.path() / directory, directory == "ANE-zh");
    readTree(work.path() / directory, directory + "/", replacements.baseFiles);
  }
  replacements.vocab = vocabJson();
  return replacements;
}

// Puts the generated folder or file `from` in place of `to`, whatever the
// placeholder there held.
void replaceWith(const fs::path& from, const fs::path& to) {
  if (!fs::exists(from)) throw std::runtime_error("missing " + from.string());
  fs::remove_all(to);
  fs::create_directories(to.parent_path());
  fs::copy(from, to, fs::copy_options::recursive);
}

struct HubSources {
  fs::path mandarin;
  fs::path g2p;
  fs::path lexicons;
};

}  // namespace

// The English repository folder of the bench stage models.
void bench(const fs::path& folder) {
  const fs::path repo = folder / "kokoro-82m-coreml" / "ANE";
  const auto parameters = dezerezizi::kokoro_models::writeBenchStageModels(repo);
  writeFile(repo / "vocab.json", vocabJson());
  writeFile(repo / "af_heart.bin", binaryPack(packValues(kVoices[0].seed)));
  std::cout << "bench stage models: " << parameters << " weights\n";
}

// The v3 asset folders of the bench models.
void benchV3(const fs::path& folder) {
  const auto parameters = dezerezizi::kokoro_models::writeBenchV3Models(folder);
  std::cout << "bench v3 models: " << parameters << " weights\n";
}

// The hub content of the repository, a folder per revision.
void hub(const fs::path& folder, const HubSources& sources) {
  auto files = dezerezizi::kokorohub::makeLegacyContent();
  const auto replacements = v3Replacements();
  for (auto& [revision, content] : dezerezizi::kokorohub::makeV3Content(64, &replacements).files) {
    files[revision] = std::move(content);
  }
  for (const auto& [revision, content] : files) {
    for (const auto& [path, bytes] : content) {
      const fs::path target = folder / revision / path;
      fs::create_directories(target.parent_path());
      std::ofstream out(target, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) throw std::runtime_error("cannot write " + target.string());
    }
  }
  const fs::path main = folder / "main";
  // The stage models and vocabularies of "main" speak.
  for (const std::string sub : {"ANE", "ANE-zh", "ANE-ja"}) {
    dezerezizi::kokoro_models::writeScriptedStageModels(main / sub, sub == "ANE");
    writeFile(main / sub / "vocab.json", vocabJson());
  }
  // The language assets are the scripted sets, so the downloaders' checks
  // pass and the front ends read them.
  dezerezizi::testing::writeScriptedJapaneseAssets(main / "ANE-ja" / "assets");
  for (const std::string name :
       {"pinyin_phrases.bin", "pinyin_single.bin", "seg_hmm_start.bin", "seg_hmm_trans.bin", "seg_hmm_emit.bin"}) {
    replaceWith(sources.mandarin / name, main / "ANE-zh" / "assets" / name);
  }
  replaceWith(sources.mandarin / "g2pw", main / "ANE-zh" / "g2pw");
  for (const std::string name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "MultilingualG2PEncoder.mlmodelc",
                                 "MultilingualG2PDecoder.mlmodelc", "g2p_vocab.json"}) {
    replaceWith(sources.g2p / name, main / name);
  }
  for (const std::string name : {"us_lexicon_cache.json", "gb_lexicon_cache.json"}) {
    replaceWith(sources.lexicons / name, main / name);
  }
}

int main(int argc, char** argv) {
  const std::string_view usage =
      "usage: make_kokoro_models scripted|broken|bench|bench-v3 <folder>\n"
      "       make_kokoro_models hub <folder> <mandarin assets> <g2p kokoro folder> <lexicons>\n";
  const bool isHub = argc > 1 && std::string_view(argv[1]) == "hub";
  if (argc != (isHub ? 6 : 3)) {
    std::cerr << usage;
    return 2;
  }
  try {
    const std::string_view profile = argv[1];
    const fs::path folder = argv[2];
    if (profile == "scripted") {
      scripted(folder);
    } else if (profile == "broken") {
      broken(folder);
    } else if (profile == "bench") {
      bench(folder);
    } else if (profile == "bench-v3") {
      benchV3(folder);
    } else if (profile == "hub") {
      hub(folder, {argv[3], argv[4], argv[5]});
    } else {
      std::cerr << "make_kokoro_models: unknown profile " << profile << "\n";
      return 2;
    }
  } catch (const std::exception& error) {
    std::cerr << "make_kokoro_models: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
