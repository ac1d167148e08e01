// Text out of per-frame CTC scores (natural logs, T frames of V tokens):
// greedy decoding, a prefix beam search that can weigh whole words with an
// ARPA bigram model, and `decodePieces`, which joins word pieces ("▁"
// starts a word) into text.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Dezerezizi/Vocabulary/ARPALanguageModel.h"
#include "platform/ml/Arrays/MultiArray.h"

namespace dezerezizi {

// Token id to piece text.
using CtcPieceVocabulary = std::map<std::int64_t, std::string>;

// One hypothesis of the beam search.
struct CtcBeam {
  std::vector<std::int64_t> prefix;  // collapsed token ids, no blanks
  float pBlank = 0;         // alignments whose last frame is blank
  float pNonBlank = -std::numeric_limits<float>::infinity();  // ... whose last frame is the last token
  float lmScore = 0;                                          // language-model terms earned so far
  std::vector<std::string> wordPieces;                        // the word being spelled, without "▁"
  std::optional<std::string> prevWord;                        // the last completed word

  float acousticScore() const { return logAddExp(pBlank, pNonBlank); }
  float totalScore() const { return acousticScore() + lmScore; }
  std::optional<std::int64_t> lastToken() const {
    return prefix.empty() ? std::nullopt : std::optional<std::int64_t>(prefix.back());
  }
  // log(e^a + e^b), exact when either side is -inf.
  static float logAddExp(float a, float b);
};

// Pieces of the ids in order (ids not in the vocabulary skipped), joined,
// "▁" made a space, tabs and Unicode spaces trimmed at both ends.
std::string decodePieces(const std::vector<std::int64_t>& ids, const CtcPieceVocabulary& vocabulary);

// The best token of each frame (the lowest id among equal scores), repeats
// collapsed and blanks dropped; a frame without scores is skipped.
std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const CtcPieceVocabulary& vocabulary,
                            std::int64_t blankId);
// Over a [1, T, V] array, read through its strides; "" unless rank 3.
std::string ctcGreedyDecode(const platform::ml::MultiArray& logits, const CtcPieceVocabulary& vocabulary,
                            std::int64_t blankId);

struct CtcBeamSearchOptions {
  const ARPALanguageModel* languageModel = nullptr;
  int beamWidth = 0;        // below 0 counts as 0
  std::int64_t blankId = 0;  // outside 0 ... V-1: blank paths are impossible
  int tokenCandidates = 0;  // below 0 counts as 0
  float lmWeight = 0;
  float wordBonus = 0;
};

// The search's winning hypothesis (with its language-model words and
// score), or none when there is no frame, no score in the first frame, or
// no hypothesis survives. V is the first frame's length; a shorter frame's
// missing scores count as -inf.
std::optional<CtcBeam> ctcPrefixBeamSearchBest(const std::vector<std::vector<float>>& logProbs,
                                               const CtcPieceVocabulary& vocabulary,
                                               const CtcBeamSearchOptions& options);

// The text of the winning hypothesis, "" when there is none.
std::string ctcPrefixBeamSearch(const std::vector<std::vector<float>>& logProbs, const CtcPieceVocabulary& vocabulary,
                                const ARPALanguageModel* languageModel, int beamWidth, std::int64_t blankId,
                                int tokenCandidates, float lmWeight, float wordBonus);
// Over a [1, T, V] array whose values are taken as natural-log
// probabilities as they are; "" unless rank 3.
std::string ctcPrefixBeamSearch(const platform::ml::MultiArray& logits, const CtcPieceVocabulary& vocabulary,
                                const ARPALanguageModel* languageModel, int beamWidth, std::int64_t blankId,
                                int tokenCandidates, float lmWeight, float wordBonus);

}  // namespace dezerezizi
