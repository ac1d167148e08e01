// The next chunk's mel and encoder, run on a thread of its own while the
// current chunk decodes. It is given values only (caches, mel cache, its own
// mel front end, the encoder handle) and never touches the manager.
#include "Dezerezizi/Nemotron/NemotronEnvironment.h"
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"

namespace dezerezizi {

namespace env = nemotron_environment;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

bool StreamingNemotronMultilingualAsrManager::tripleStageDisabled() {
  return env::isSet(env::disableTripleStage);
}

std::optional<EncoderPrefetch> StreamingNemotronMultilingualAsrManager::nextChunkPrefetch(PrefetchInputs in) {
  const bool disabled = tripleStageDisabled();
  if (!in.nextSamples || in.encoderIsStateful || disabled || !in.cacheChannel || !in.cacheTime || !in.cacheLen ||
      !in.melExtractor || !in.encoder)
    return std::nullopt;
  // A chunk the loudness gate would skip is never computed ahead.
  const float threshold = vadRmsThreshold();
  if (threshold > 0 && (in.nextSamples->empty() || rootMeanSquare(*in.nextSamples) < threshold)) return std::nullopt;

  const MultiArray mel = in.melExtractor->extract(*in.nextSamples);
  MultiArray length({1}, MultiArrayDataType::int32);
  length.data<std::int32_t>()[0] = static_cast<std::int32_t>(in.totalMelFrames);
  MultiArray prompt({1}, MultiArrayDataType::int32);
  prompt.data<std::int32_t>()[0] = in.promptId;
  const DictionaryFeatureProvider input(
      {{"mel", assembleMelInput(in.melCache, mel, in.totalMelFrames, in.melFeatures, in.preEncodeCache)},
       {"mel_length", length},
       {"cache_channel", *in.cacheChannel},
       {"cache_time", *in.cacheTime},
       {"cache_len", *in.cacheLen},
       {"prompt_id", prompt}});
  if (in.beforePrediction) in.beforePrediction("prefetch_encoder");
  // The manager's encoder options hold output backings of the live chunk;
  // the prefetch writes into arrays of its own.
  const DictionaryFeatureProvider output = in.encoder->prediction(input);
  auto encoded = output.multiArray("encoded");
  auto channel = output.multiArray("cache_channel_out");
  auto time = output.multiArray("cache_time_out");
  auto len = output.multiArray("cache_len_out");
  if (!encoded || !channel || !time || !len) return std::nullopt;
  return EncoderPrefetch{std::move(*encoded), output.multiArray("encoder_proj"),
                         std::move(*channel), std::move(*time),
                         std::move(*len),     melTail(mel, in.melFeatures, in.preEncodeCache)};
}

}  // namespace dezerezizi
