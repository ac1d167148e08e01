// Decoding seeded with the chosen language's tag: one step of the bare
// prediction network on the tag, as if the model had emitted it.
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"

namespace dezerezizi {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// Runs the prediction network once on the language's tag and keeps the returned h and c, with the
// tag as last token, as the decoder state. The tag is not added to the accumulated token ids, so
// this step puts nothing in the transcript. A missing language code, tokenizer, decoder or state
// ends the call with nothing changed.
void StreamingNemotronMultilingualAsrManager::seedForcedPrefix() {
  if (!useForcedPrefix_) return;
  if (!currentLanguageCode_ || !tokenizer_ || !decoder_ || !hState_ || !cState_) return;
  const std::string code = *currentLanguageCode_;
  const platform::ml::Model decoder = *decoder_;
  const MultiArray h = *hState_;
  const MultiArray c = *cState_;
  const auto tag = tokenizer_->languageTagTokenId(code);
  if (!tag) {
    logger_.info("Forced prefix: no lang-tag token for " + code + "; skipping seed");
    return;
  }
  MultiArray token({1, 1}, MultiArrayDataType::int32);
  token.data<std::int32_t>()[0] = static_cast<std::int32_t>(*tag);
  MultiArray tokenLength({1}, MultiArrayDataType::int32);
  tokenLength.data<std::int32_t>()[0] = 1;
  const platform::ml::DictionaryFeatureProvider input(
      {{"token", token}, {"token_length", tokenLength}, {"h_in", h}, {"c_in", c}});
  const auto output = decoder.prediction(input);
  const auto hOut = output.multiArray("h_out");
  const auto cOut = output.multiArray("c_out");
  // Both outputs are checked before a member is assigned, so the state and the last token change
  // together or not at all.
  if (!hOut || !cOut) {
    logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
    return;
  }
  hState_ = *hOut;
  cState_ = *cOut;
  lastToken_ = static_cast<std::int32_t>(*tag);
  // A language found earlier stays; otherwise the bare code goes in, and a tag emitted later no
  // longer sets it.
  if (!firstDetectedLanguage_) firstDetectedLanguage_ = code;
  logger_.info("Forced prefix: seeded decoder with lang-tag token id " + hubtext::decimal(*tag) + " for " + code);
}

}  // namespace dezerezizi
