// A maker's "vocab.json" alone, beside a configuration that passes: token to
// class. What passes must number its classes 0 … n − 1 once each, with the
// blank and the word delimiter among them and apart, and the alignment
// contract written from it must name every class.

#include <filesystem>

#include "TirlowEngine/Analysis/models/AlignerCheckpoint.h"
#include "fuzz/FuzzSupport.h"

namespace {

const char* configuration = R"({
  "model_type": "wav2vec2", "conv_bias": false, "conv_dim": [6, 5], "conv_kernel": [10, 3],
  "conv_stride": [5, 2], "num_feat_extract_layers": 2, "do_stable_layer_norm": false,
  "feat_extract_activation": "gelu", "feat_extract_norm": "group", "hidden_act": "gelu", "hidden_size": 8,
  "intermediate_size": 12, "layer_norm_eps": 1e-05, "num_attention_heads": 2,
  "num_conv_pos_embedding_groups": 2, "num_conv_pos_embeddings": 6, "num_hidden_layers": 1,
  "pad_token_id": 0, "vocab_size": 10})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  using namespace tirlow::aligner;
  const fs::path source = tirlow::fuzz::scratchFolder() / "vocabulary";
  if (!fs::exists(source / "config.json")) {
    tirlow::fuzz::writeFile(source / "config.json", configuration);
    tirlow::fuzz::writeFile(source / "README.md", "---\nlicense: apache-2.0\n---\n");
  }
  tirlow::fuzz::writeFile(source / "vocab.json", tirlow::fuzz::asText(data, size));
  tirlow::fuzz::expectTypedJsonErrors([&] {
    const Checkpoint c = Checkpoint::read(source);
    if (static_cast<std::int64_t>(c.vocabulary.size()) != c.architecture.classes)
      tirlow::fuzz::fault("the vocabulary's size is not the class count", "");
    if (c.wordDelimiter && (*c.wordDelimiter == c.blank || *c.wordDelimiter < 0 ||
                            *c.wordDelimiter >= c.architecture.classes))
      tirlow::fuzz::fault("the word delimiter is the blank or no class", "");
    contract(c.vocabulary, c.blank, c.wordDelimiter, c.letterCase, c.architecture, maxSamples,
             nlohmann::ordered_json::object());
  });
  return 0;
}
