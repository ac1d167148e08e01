// What every decode path does with a token it emits: the chunk's list, the
// stream's list, the bias's recent text, a timing for all but language tags,
// the committed decoder state, and the first detected language.
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"

namespace dezerezizi {

void StreamingNemotronMultilingualAsrManager::recordEmittedToken(std::int64_t token, std::int64_t frame,
                                                                 const NemotronMultilingualTokenizer& tokenizer) {
  if (vocabularyBias_) vocabularyBias_->observe(token);
  if (config_.langTagTokenIds.contains(token)) return;
  const double start = static_cast<double>(frame + absoluteFrameBase_) * secondsPerEncoderFrame;
  accumulatedTokenTimings_.push_back(
      TokenTiming{tokenizer.tokenText(token).value_or(""), token, start, start + secondsPerEncoderFrame, 1.0f});
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::languageTagText(
    std::int64_t token, const NemotronMultilingualTokenizer& tokenizer) {
  const std::int64_t ids[] = {token};
  const NemotronMultilingualDecoded decoded = tokenizer.decode(ids);
  if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
  if (!decoded.text.empty()) return decoded.text;
  return std::nullopt;
}

void StreamingNemotronMultilingualAsrManager::emitToken(ChunkDecode& chunk, std::int64_t token, std::int64_t frame,
                                                        platform::ml::MultiArray h, platform::ml::MultiArray c) {
  chunk.chunkTokens.push_back(token);
  accumulatedTokenIds_.push_back(token);
  recordEmittedToken(token, frame, *tokenizer_);
  chunk.lastToken = static_cast<std::int32_t>(token);
  chunk.h = std::move(h);
  chunk.c = std::move(c);
  if (!config_.langTagTokenIds.contains(token)) return;
  if (const auto text = languageTagText(token, *tokenizer_); text && !firstDetectedLanguage_)
    firstDetectedLanguage_ = NemotronMultilingualTokenizer::unwrapTag(*text);
}

}  // namespace dezerezizi
