// The hub content of the Kokoro repository "Zoviva/kokoro-82m-coreml", the
// same bytes on every run, as files per revision: at "main" the legacy stage
// bundles of the three repository folders with the vocabulary, voices and
// language assets; at "legacy" the same bundles without the flexible-shape
// marker; at the v3 revision the three manifests and their files; at the
// base revision the base packages, the English vocabulary and the voices.
// Graphs, dictionaries, lexicons and G2P folders are placeholders here; the
// generator puts the scripted stage models, language assets and G2P folders
// and the English lexicons in their place at "main".
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/foundation/Crypto/Sha256.h"

namespace dezerezizi::kokorohub {

inline const std::string v3RevisionPin = "5c1e0a3f7b2d4e6a8c9b0d1e2f3a4b5c6d7e8f90";
inline const std::string baseRevisionPin = "b7a1c2d3e4f5061728394a5b6c7d8e9f0a1b2c3d";

inline std::string sha256Text(std::string_view bytes) { return platform::Sha256::hex(platform::Sha256::of(bytes)); }

// Our folders with flexible inputs carry the marker line in their program.
inline std::string kokoroProgram(bool marked) {
  return std::string("program(1.0)\n") + (marked ? "[FlexibleShapeInformation = \"tuple<input_ids, 1..512>\"]\n" : "") +
         "{\n  func main() [blob = \"@model_path/weights/main.onnx\"];\n}\n";
}

// Values k * 0.001 + j * 1e-6 for row k, value j.
inline std::vector<float> voiceValues(float offset = 0) {
  std::vector<float> values;
  values.reserve(510 * 256);
  for (int k = 0; k < 510; ++k) {
    for (int j = 0; j < 256; ++j)
      values.push_back(offset + static_cast<float>(k) * 0.001f + static_cast<float>(j) * 1e-6f);
  }
  return values;
}

inline std::string voiceBytes(float offset = 0) {
  const auto values = voiceValues(offset);
  std::string bytes(values.size() * 4, '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// Rows "1" to `rows`, row k holding the binary pack's row k - 1.
inline std::string voiceJson(int rows = 510, float offset = 0) {
  const auto values = voiceValues(offset);
  std::string out = "{";
  for (int k = 1; k <= rows; ++k) {
    out += (k > 1 ? ",\"" : "\"") + std::to_string(k) + "\":[";
    for (int j = 0; j < 256; ++j) {
      char text[32];
      std::snprintf(text, sizeof text, "%.9g", static_cast<double>(values[(k - 1) * 256 + j]));
      out += (j ? "," : "") + std::string(text);
    }
    out += "]";
  }
  return out + "}";
}

// Bytes that depend only on the seed, never on the run.
inline std::string placeholderBytes(const std::string& seed, std::size_t size) {
  std::string out(size, '\0');
  std::uint64_t state = 1469598103934665603ull;
  for (const char c : seed) state = (state ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out[i] = static_cast<char>(state & 0xFF);
  }
  return out;
}

using RevisionFiles = std::map<std::string, std::map<std::string, std::string>>;

struct V3Content {
  RevisionFiles files;
  // Language code ("en", "zh", "ja") to the manifest's bytes.
  std::map<std::string, std::string> manifests;
  std::string englishVocabDigest;
};

// Real files in place of placeholders: `languageFiles` by path inside each
// language's v3 folder, `baseFiles` by path at the base revision; a model
// folder or package given here replaces the placeholder's whole folder.
// `vocab` is the vocabulary of every language.
struct V3Replacements {
  std::map<std::string, std::string> languageFiles;
  std::map<std::string, std::string> baseFiles;
  std::string vocab;
};

inline void replaceFiles(std::map<std::string, std::string>& into, const std::map<std::string, std::string>& files) {
  for (const auto& [path, bytes] : files) {
    for (const std::string extension : {".mlpackage/", ".mlmodelc/"}) {
      const auto at = path.find(extension);
      if (at == std::string::npos) continue;
      const std::string folder = path.substr(0, at + extension.size());
      std::erase_if(into, [&](const auto& entry) {
        return entry.first.rfind(folder, 0) == 0 && files.count(entry.first) == 0;
      });
    }
  }
  for (const auto& [path, bytes] : files) into[path] = bytes;
}

// `graphBytes` sizes each placeholder package's graph.
inline V3Content makeV3Content(std::size_t graphBytes = 64, const V3Replacements* replacements = nullptr) {
  V3Content content;
  auto& v3 = content.files[v3RevisionPin];
  auto& base = content.files[baseRevisionPin];

  const auto package = [&](std::map<std::string, std::string>& into, const std::string& prefix,
                           const std::string& seed = "") {
    into[prefix + ".mlpackage/Manifest.json"] = "{\"fileFormatVersion\":\"1.0.0\",\"itemInfoEntries\":{}}\n";
    into[prefix + ".mlpackage/Data/main.onnx"] = placeholderBytes(seed + prefix, graphBytes);
  };
  const auto compiled = [&](std::map<std::string, std::string>& into, const std::string& prefix) {
    into[prefix + ".mlmodelc/coremldata.bin"] = "{\"functions\":[\"main\"]}";
    into[prefix + ".mlmodelc/model.mil"] = kokoroProgram(true);
    into[prefix + ".mlmodelc/weights/main.onnx"] = placeholderBytes(prefix, graphBytes);
  };
  for (const std::string directory : {"ANE", "ANE-zh"}) {
    for (const std::string name : {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroVocoder"}) {
      package(base, directory + "/" + name);
    }
    if (directory == "ANE-zh") {
      compiled(base, directory + "/KokoroNoise_v2");
    } else {
      package(base, directory + "/KokoroNoise_v2");
    }
    compiled(base, directory + "/KokoroProsody_v2");
    compiled(base, directory + "/KokoroTail_v2");
  }
  // Exactly the pinned size.
  std::string vocab = "{\"pad\":0";
  for (int i = 1; vocab.size() < 1400; ++i) vocab += ",\"s" + std::to_string(i) + "\":" + std::to_string(i);
  vocab.resize(1415, ' ');
  vocab += "}";
  if (replacements) {
    vocab = replacements->vocab;
    replaceFiles(base, replacements->baseFiles);
  }
  base["ANE/vocab.json"] = vocab;
  base["ANE/af_heart.bin"] = voiceBytes(0.5f);
  base["voices/af_bella.json"] = voiceJson(510, 0.25f);
  base["ANE-zh/voices/zf_001.bin"] = voiceBytes(0.75f);
  base["ANE-ja/voices/jf_alpha.bin"] = voiceBytes(0.125f);
  content.englishVocabDigest = sha256Text(vocab);

  for (const std::string language : {"en", "zh", "ja"}) {
    const std::string remote = language == "en" ? "ANE-v3" : "ANE-v3/" + language;
    std::map<std::string, std::string> own;
    for (const std::string name : {"fast/KokoroAlbert_32", "fast/KokoroAlbert_64", "fast/KokoroSourceGenerator",
                                   "decoder/KokoroDecoderPre_120", "decoder/KokoroDecoderPre_200"}) {
      package(own, name, language);
    }
    own["fast/native-source.json"] = "{\"harmonics\":9,\"language\":\"" + language + "\"}\n";
    // English shares the pinned vocabulary of the base checkpoint.
    own["vocab.json"] = language == "en" ? vocab : "{\"pad\":0,\"" + language + "\":1}\n";
    own["README.md"] = "Kokoro v3 assets\n";
    own["fast/notes.json"] = "{}\n";
    if (language == "en") own["am_x.bin"] = voiceBytes(0.375f);
    if (replacements) {
      replaceFiles(own, replacements->languageFiles);
      own["vocab.json"] = vocab;
    }

    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& [path, bytes] : own) {
      files.push_back({{"path", path}, {"bytes", bytes.size()}, {"sha256", sha256Text(bytes)}});
      v3[remote + "/" + path] = bytes;
    }
    const nlohmann::ordered_json manifest{{"schema_version", 1},
                                          {"language", language},
                                          {"base",
                                           {{"repo_id", "Zoviva/kokoro-82m-coreml"},
                                            {"revision", baseRevisionPin},
                                            {"directory", language == "zh" ? "ANE-zh" : "ANE"},
                                            {"models",
                                             {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody",
                                              "KokoroNoise_v2", "KokoroVocoder", "KokoroTail"}}}},
                                          {"files", files}};
    const std::string bytes = manifest.dump(2) + "\n";
    v3[remote + "/manifest.json"] = bytes;
    content.manifests[language] = bytes;
  }
  return content;
}

inline void addBundle(std::map<std::string, std::string>& into, const std::string& base, bool marked) {
  into[base + "/coremldata.bin"] = "{\"functions\":[\"main\"]}";
  into[base + "/model.mil"] = kokoroProgram(marked);
  into[base + "/weights/main.onnx"] = placeholderBytes(base, 64);
}

// "main" with marked bundles, "legacy" with the same bundles unmarked.
inline RevisionFiles makeLegacyContent() {
  RevisionFiles files;
  for (const bool marked : {true, false}) {
    auto& into = files[marked ? "main" : "legacy"];
    for (const std::string folder : {"ANE", "ANE-zh", "ANE-ja"}) {
      for (const std::string name : {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody_v2",
                                     "KokoroNoise_v2", "KokoroVocoder", "KokoroTail_v2"}) {
        addBundle(into, folder + "/" + name + ".mlmodelc", marked);
      }
      into[folder + "/vocab.json"] = "{\"pad\":0,\"a\":1}";
    }
    addBundle(into, "ANE/KokoroVocoder_v2.mlmodelc", marked);
  }
  auto& main = files["main"];
  main["ANE/af_heart.bin"] = voiceBytes(0.5f);
  main["voices/af_bella.json"] = voiceJson(510, 0.25f);
  main["voices/ef_dora.json"] = voiceJson(510, 0.5f);
  main["voices/ff_siwis.json"] = voiceJson(510, 0.625f);
  main["ANE-zh/voices/zf_001.bin"] = voiceBytes(0.75f);
  main["ANE-ja/voices/jf_alpha.bin"] = voiceBytes(0.125f);
  addBundle(main, "ANE-zh/g2pw/g2pw.mlmodelc", true);
  for (const std::string name :
       {"pinyin_phrases.bin", "pinyin_single.bin", "seg_hmm_start.bin", "seg_hmm_trans.bin", "seg_hmm_emit.bin"}) {
    main["ANE-zh/assets/" + name] = placeholderBytes(name, 256);
  }
  main["ANE-zh/g2pw/vocab.txt"] = "[PAD]\n[UNK]\n";
  main["ANE-zh/g2pw/POLYPHONIC_CHARS.txt"] = "了\tle5\n";
  for (const std::string name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"}) {
    main["ANE-ja/assets/" + name] = placeholderBytes(name, 256);
  }
  main["ANE-ja/assets/ja_words.txt"] = "語\n";
  main["us_lexicon_cache.json"] = "{\"lower\":{\"a\":[\"ə\"]},\"caseSensitive\":{}}";
  main["gb_lexicon_cache.json"] = "{\"lower\":{\"a\":[\"ɐ\"]},\"caseSensitive\":{}}";
  main["fr_lexicon_cache.json"] = "{\"lower\":{\"le\":[\"l\",\"ə\"]},\"caseSensitive\":{},\"hAspire\":[]}";
  main["es_lexicon_cache.json"] = "{\"lower\":{\"el\":[\"e\",\"l\"]},\"caseSensitive\":{},\"hAspire\":[]}";
  main["g2p_vocab.json"] = "{\"a\":1}";
  for (const std::string name : {"G2PEncoder", "G2PDecoder", "MultilingualG2PEncoder", "MultilingualG2PDecoder"}) {
    addBundle(main, name + ".mlmodelc", true);
  }
  return files;
}

}  // namespace dezerezizi::kokorohub
