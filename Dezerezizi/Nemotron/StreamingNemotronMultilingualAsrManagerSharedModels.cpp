// Equipping a manager from models preloaded once: the models, tokenizer and
// configuration are taken over as they are; the manager makes only what one
// stream needs for itself.
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/Nemotron/SharedNemotronMultilingualModels.h"
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"

namespace dezerezizi {

void StreamingNemotronMultilingualAsrManager::loadSharedModels(const SharedNemotronMultilingualModels& sharedModels) {
  // The preload validated the configuration, so its ids fit 32 bits; a value
  // built by hand is checked here before anything changes.
  sharedModels.config.validate();
  mlConfiguration_ = sharedModels.mlConfiguration;
  config_ = sharedModels.config;
  lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
  currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId);
  melExtractor_.emplace(config_.melFeatures);
  prefetchMelExtractor_.emplace(config_.melFeatures);
  encoder_ = NemotronMultilingualEncoder::single(sharedModels.encoder);
  decoder_ = sharedModels.decoder;
  joint_ = sharedModels.joint;
  decoderJoint_ = sharedModels.decoderJoint;
  decoderJointArgmax_ = sharedModels.decoderJointArgmax;
  decoderJointNoEncProj_ = sharedModels.decoderJointNoEncProj;
  jointNoEncProjBatched_ = sharedModels.jointNoEncProjBatched;
  tokenizer_ = sharedModels.tokenizer;
  // These models come from no folder of this manager: a folder of an earlier
  // load must not lend them a network of another vocabulary.
  modelDirectory_.reset();
  readSpeculativeWindow(false);
  // Terms set before equipping must bias this vocabulary, not an earlier one.
  rebuildVocabularyBias();
  resetStates();
  makeOutputBackings();
  makeStepBuffers();
  logger_.info("Nemotron multilingual manager initialized from shared models (" + hubtext::decimal(config_.chunkMs) +
               "ms chunks).");
}

}  // namespace dezerezizi
