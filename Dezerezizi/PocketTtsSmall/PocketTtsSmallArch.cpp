/*
 * Turns a pack's arch.json into a PocketTtsSmallArch, refuses figures the engine cannot compute
 * with, and derives playback details from the accepted ones. load finds the file, decodes it and
 * then calls validate, so a record from load has passed the limits, while one filled by fromJson
 * alone has not. fromJson and toJson use the same keys in both directions. fadeInRamp and
 * eosTailFrames work on whatever the record holds, so they cope with absent settings themselves.
 */
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallArch.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view archFileName = "arch.json";
// This also bounds frame_size, since validate allows no frame longer than the sample rate.
constexpr std::int64_t maxSampleRate = 192000;

[[noreturn]] void rejectArch(std::string_view key, const std::string& value) {
  throw PocketTTSError::processingFailed(std::string(archFileName) + " is invalid: " + std::string(key) + " " + value);
}

// The single-precision constant just below pi (bits 0x40490FDA) that the
// cosine ramp is defined with.
constexpr float archRampPi = 3.1415925f;

}  // namespace

// A stored 0 is kept and means no tail; the 2 stands in only when the key is absent.
std::int64_t PocketTtsSmallArch::eosTailFrames() const noexcept { return eosTailExtra.value_or(2); }

// The fade time is turned into a sample count, cut to one frame, and each sample gets its gain. At
// 24000 Hz, 10 ms gives 240 gains.
std::vector<float> PocketTtsSmallArch::fadeInRamp() const {
  // Written as "not above 0" so that a NaN duration also ends here; a plain "<= 0" would let it
  // through.
  if (!fadeIn.value_or(false) || !fadeInMs || !(*fadeInMs > 0)) return {};
  const double samples = *fadeInMs * static_cast<double>(sampleRate) / 1000.0;
  // Converting a count no integer holds is undefined; validate() refuses it.
  if (!(samples > -9.2233720368547758e18 && samples < 9.2233720368547758e18)) return {};
  // The cast drops the fraction: 0.01 ms at 24000 Hz is 0.24 samples, which becomes 0 and yields
  // no ramp.
  const std::int64_t count = std::min(frameSize, static_cast<std::int64_t>(samples));
  if (count <= 0) return {};
  // Any other shape text, or none, selects the linear ramp.
  const bool cosine = fadeInShape && *fadeInShape == "cosine";
  std::vector<float> gains(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    // Dividing by count rather than count - 1 keeps the last gain below 1: four samples give 0,
    // 0.25, 0.5 and 0.75.
    const float x = static_cast<float>(i) / static_cast<float>(count);
    // The cosine form starts flatter: at x = 0.25 it gives about 0.146 where the linear ramp gives
    // 0.25, and both meet at about 0.5 halfway.
    gains[static_cast<std::size_t>(i)] = cosine ? (1.0f - std::cos(x * archRampPi)) * 0.5f : x;
  }
  return gains;
}

// Checks run from signs to zeros, then products, then upper limits, and the first failure decides
// which key is reported. Later steps count on earlier ones, so keep the order.
void PocketTtsSmallArch::validate() const {
  // Holding the values as optionals lets text_rank and eos_tail_extra share the table with the
  // plain sizes; an absent one is skipped by both loops.
  const std::pair<std::string_view, std::optional<std::int64_t>> sizes[] = {
      {"d_model", dModel},
      {"num_layers", numLayers},
      {"num_heads", numHeads},
      {"num_kv_heads", numKvHeads},
      {"head_dim", headDim},
      {"attn_dim", attnDim},
      {"kv_dim", kvDim},
      {"ff_dim", ffDim},
      {"z_dim", zDim},
      {"ldim", ldim},
      {"min_frames_before_eos", minFramesBeforeEos},
      {"text_vocab", textVocab},
      {"text_rank", textRank},
      {"sample_rate", sampleRate},
      {"frame_size", frameSize},
      {"upsample_stride", upsampleStride},
      {"mimi_decoder_dim", mimiDecoderDim},
      {"mimi_decoder_layers", mimiDecoderLayers},
      {"mimi_decoder_heads", mimiDecoderHeads},
      {"mimi_decoder_head_dim", mimiDecoderHeadDim},
      {"mimi_decoder_context", mimiDecoderContext},
      {"eos_tail_extra", eosTailExtra},
  };
  // Zero passes here, so a size outside the widths table, such as num_layers, may be 0.
  for (const auto& [key, value] : sizes) {
    if (value && *value < 0) rejectArch(key, std::to_string(*value));
  }
  // Widths every computation divides or indexes by.
  const std::pair<std::string_view, std::int64_t> widths[] = {
      {"d_model", dModel},          {"ldim", ldim},        {"frame_size", frameSize}, {"sample_rate", sampleRate},
      {"num_kv_heads", numKvHeads}, {"head_dim", headDim}, {"text_vocab", textVocab}};
  // Negative values are already gone, so comparing with 0 is enough.
  for (const auto& [key, value] : widths) {
    if (value == 0) rejectArch(key, "0");
  }
  // Only the overflow matters here, not the product. The constants loader later multiplies the
  // same two values without a check of its own.
  std::int64_t tableFloats = 0;
  if (__builtin_mul_overflow(textVocab, dModel, &tableFloats)) rejectArch("text_vocab", std::to_string(textVocab));
  std::int64_t cacheRow = 0;
  // A product of exactly 2^31 passes. The message names num_kv_heads even when head_dim is the
  // large factor.
  if (__builtin_mul_overflow(numKvHeads, headDim, &cacheRow) || cacheRow > (std::int64_t{1} << 31)) {
    rejectArch("num_kv_heads", std::to_string(numKvHeads));
  }
  // The same product as in fadeInRamp, compared in negated form so that an infinite duration is
  // refused too.
  if (fadeInMs && *fadeInMs > 0 && !(*fadeInMs * static_cast<double>(sampleRate) / 1000.0 < 9.2233720368547758e18)) {
    rejectArch("fade_in_ms", platform::json::shortestText(*fadeInMs));
  }
  // The sampler takes the temperature's square root.
  if (!std::isfinite(temperature) || temperature < 0) {
    rejectArch("temperature", platform::json::shortestText(temperature));
  }
  // What a pack of this family can have: sizes past these would have the
  // first sentence allocate far beyond any memory.
  constexpr std::int64_t maxWidth = std::int64_t{1} << 16;
  constexpr std::int64_t maxLayers = 256;
  constexpr std::int64_t maxHeads = 1024;
  constexpr std::int64_t maxCount = std::int64_t{1} << 20;
  for (const auto& [key, value] : sizes) {
    if (!value) continue;
    // The general limit holds for keys without a rule below: an ff_dim of 65536 passes and 65537
    // is refused.
    std::int64_t most = maxWidth;
    if (key == "num_layers" || key == "mimi_decoder_layers") most = maxLayers;
    if (key == "num_heads" || key == "num_kv_heads" || key == "mimi_decoder_heads") most = maxHeads;
    if (key == "text_vocab" || key == "mimi_decoder_context" || key == "min_frames_before_eos" ||
        key == "eos_tail_extra")
      most = maxCount;
    // sample_rate stands before frame_size in the table, so the rate has met its own limit before
    // it becomes the limit for the frame. At 24000 Hz a frame_size of 24000 passes and 24001 does
    // not.
    if (key == "sample_rate") most = maxSampleRate;
    // A frame is at most a second of audio.
    if (key == "frame_size") most = sampleRate;
    if (*value > most) rejectArch(key, std::to_string(*value));
  }
}

PocketTtsSmallArch PocketTtsSmallArch::load(const fs::path& packFolder) {
  const fs::path file = packFolder / std::string(archFileName);
  if (!fs::exists(file)) throw PocketTTSError::modelNotFound("arch.json missing in " + packFolder.string());
  // The text must decode completely before any limit is looked at, so a malformed file gives a
  // JSON error rather than one from validate.
  auto arch = platform::json::decodeText<PocketTtsSmallArch>(platform::files::readWholeFile(file));
  arch.validate();
  return arch;
}

// A new member needs its key here and in fromJson, or it is lost when a pack is written and read
// back. One that may be absent goes through optionalField here and decoder.optional there.
platform::json::Value PocketTtsSmallArch::toJson(const platform::json::Encoder& encoder) const {
  platform::json::ObjectWriter writer(encoder);
  writer.field("model_id", modelId)
      .field("d_model", dModel)
      .field("num_layers", numLayers)
      .field("num_heads", numHeads)
      .field("num_kv_heads", numKvHeads)
      .field("head_dim", headDim)
      .field("attn_dim", attnDim)
      .field("kv_dim", kvDim)
      .field("ff_dim", ffDim)
      .field("z_dim", zDim)
      .field("ldim", ldim)
      .field("flow_type", flowType)
      .field("rope_max_period", ropeMaxPeriod)
      .field("eos_threshold", eosThreshold)
      .field("temperature", temperature)
      .field("min_frames_before_eos", minFramesBeforeEos)
      .field("text_vocab", textVocab)
      .optionalField("text_rank", textRank)
      .field("insert_bos_before_voice", insertBosBeforeVoice)
      .field("sample_rate", sampleRate)
      .field("frame_size", frameSize)
      .field("upsample_stride", upsampleStride)
      .field("mimi_decoder_dim", mimiDecoderDim)
      .field("mimi_decoder_layers", mimiDecoderLayers)
      .field("mimi_decoder_heads", mimiDecoderHeads)
      .field("mimi_decoder_head_dim", mimiDecoderHeadDim)
      .field("mimi_decoder_context", mimiDecoderContext)
      .optionalField("eos_tail_extra", eosTailExtra)
      .optionalField("fade_in", fadeIn)
      .optionalField("fade_in_ms", fadeInMs)
      .optionalField("fade_in_shape", fadeInShape);
  return writer.done();
}

// Only moves values into members; sizes, products and temperature stay unchecked until validate
// runs.
PocketTtsSmallArch PocketTtsSmallArch::fromJson(const platform::json::Decoder& decoder) {
  decoder.expectObject();
  PocketTtsSmallArch arch;
  arch.modelId = decoder.required<std::string>("model_id");
  arch.dModel = decoder.required<std::int64_t>("d_model");
  arch.numLayers = decoder.required<std::int64_t>("num_layers");
  arch.numHeads = decoder.required<std::int64_t>("num_heads");
  arch.numKvHeads = decoder.required<std::int64_t>("num_kv_heads");
  arch.headDim = decoder.required<std::int64_t>("head_dim");
  arch.attnDim = decoder.required<std::int64_t>("attn_dim");
  arch.kvDim = decoder.required<std::int64_t>("kv_dim");
  arch.ffDim = decoder.required<std::int64_t>("ff_dim");
  arch.zDim = decoder.required<std::int64_t>("z_dim");
  arch.ldim = decoder.required<std::int64_t>("ldim");
  arch.flowType = decoder.required<std::string>("flow_type");
  arch.ropeMaxPeriod = decoder.required<double>("rope_max_period");
  arch.eosThreshold = decoder.required<float>("eos_threshold");
  arch.temperature = decoder.required<float>("temperature");
  arch.minFramesBeforeEos = decoder.required<std::int64_t>("min_frames_before_eos");
  arch.textVocab = decoder.required<std::int64_t>("text_vocab");
  arch.textRank = decoder.optional<std::int64_t>("text_rank");
  arch.insertBosBeforeVoice = decoder.required<bool>("insert_bos_before_voice");
  arch.sampleRate = decoder.required<std::int64_t>("sample_rate");
  arch.frameSize = decoder.required<std::int64_t>("frame_size");
  arch.upsampleStride = decoder.required<std::int64_t>("upsample_stride");
  arch.mimiDecoderDim = decoder.required<std::int64_t>("mimi_decoder_dim");
  arch.mimiDecoderLayers = decoder.required<std::int64_t>("mimi_decoder_layers");
  arch.mimiDecoderHeads = decoder.required<std::int64_t>("mimi_decoder_heads");
  arch.mimiDecoderHeadDim = decoder.required<std::int64_t>("mimi_decoder_head_dim");
  arch.mimiDecoderContext = decoder.required<std::int64_t>("mimi_decoder_context");
  // Absence must stay distinct from 0 or false: eosTailFrames picks its default by it, and
  // fadeInRamp needs both the flag and the duration to be present.
  arch.eosTailExtra = decoder.optional<std::int64_t>("eos_tail_extra");
  arch.fadeIn = decoder.optional<bool>("fade_in");
  arch.fadeInMs = decoder.optional<double>("fade_in_ms");
  arch.fadeInShape = decoder.optional<std::string>("fade_in_shape");
  return arch;
}

}  // namespace dezerezizi
