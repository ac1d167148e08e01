// The fixed tensors and the tokenizer of one PocketTts language pack.
#pragma once

#include <optional>
#include <vector>

#include "Dezerezizi/TtsFrontEnd/UnigramTokenizer.h"

namespace dezerezizi {

struct PocketTtsConstantsBundle {
  std::vector<float> bosEmbedding;    // 32 values
  std::vector<float> textEmbedTable;  // rows of 1024, row i for token id i
  UnigramTokenizer tokenizer;
  std::optional<std::vector<float>> bosBeforeVoice;  // 1024 values when shipped
};

}  // namespace dezerezizi
