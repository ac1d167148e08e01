// The embedding tables and reference voices of both Chatterbox engines,
// read from safetensors files (an 8-byte header length, a JSON header, the
// raw tensor bytes) as plain float matrices, and the dimension checks that
// tie them to the models. Every defect is a ChatterboxError::malformedAsset
// naming the file or the tensor; read and JSON parse errors pass unchanged.
// Files are read whole; the values are copies that own their storage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace dezerezizi {

struct ChatterboxTables {
  // Row-major rows × cols floats. A tensor's leading dimensions of 1 are
  // dropped; its last remaining dimension is `cols` (1 when none remains)
  // and the product of the others `rows`.
  struct Table {
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    std::vector<float> values;
    bool operator==(const Table&) const = default;
  };

  // A reference voice: the prefill's conditioning rows, the speech tokens of
  // the reference recording, its features (80 per row, two rows per token)
  // and the 192-value voice embedding.
  struct Voice {
    Table condEmb;
    std::vector<std::int32_t> promptTokens;
    Table promptFeat;
    std::vector<float> embedding;
    bool operator==(const Voice&) const = default;

    // "t3_cond_emb", "prompt_feat", "prompt_token" (I32), "embedding", in
    // this order.
    static Voice load(const std::filesystem::path& file);
  };

  // The Chatterbox Nano engine's two tables.
  struct Nano {
    Table textEmb;
    Table speechEmb;
    bool operator==(const Nano&) const = default;

    // "text_emb", "speech_emb".
    static Nano load(const std::filesystem::path& file);
  };

  Table textEmb;
  Table speechEmb;
  Table textPos;
  Table speechPos;
  bool operator==(const ChatterboxTables&) const = default;

  // "text_emb", "speech_emb", "text_pos_emb", "speech_pos_emb".
  static ChatterboxTables load(const std::filesystem::path& file);

  // The multilingual checks: 1024 columns, at least 2454 text, 8194
  // speech, 256 and 1024 position rows ("tables dimensions mismatch"); then
  // the voice: 1024-wide conditioning, 80-wide features, at most 1000
  // feature rows and two per prompt token, 192 embedding values ("voice
  // dimensions mismatch").
  static void validate(const ChatterboxTables& tables, const Voice& voice);
  // The Nano checks: 768 columns, at least 50276 text and 6563 speech rows;
  // the voice as above with 768-wide conditioning.
  static void validate(const Nano& tables, const Voice& voice);
};

}  // namespace dezerezizi
