// Turns the three stored graphs into streaming graphs that take one frame
// per run: input shapes fixed from the configuration with the symbol "S"
// on the time axis, inputs and outputs chosen by name, conversion to
// streaming form along "S", the merge of per-channel masks into the ERB
// decoder, and optimisation.
#pragma once

#include "noisereducer/src/runtime/ini_document.h"

#include "platform/onnxrt/Graph/TypedGraph.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace noisereducer {

// How the ERB decoder merges the masks of several channels.
enum class MaskReduction : std::uint8_t { none = 0, max = 1, mean = 2 };

// Each throws noisereducer::error: a missing or unparsable configuration
// value, or the runtime's error (reading, analysis, typing, streaming
// conversion, optimisation) under a text naming the graph.
platform::onnxrt::TypedGraph prepare_encoder(std::span<const std::byte> bytes, const ini_section& df,
                                             const ini_section& noisemodel, std::uint64_t channels);
platform::onnxrt::TypedGraph prepare_erb_decoder(std::span<const std::byte> bytes, const ini_section& df,
                                                 const ini_section& noisemodel, std::uint64_t channels,
                                                 MaskReduction mask_reduction);
platform::onnxrt::TypedGraph prepare_df_decoder(std::span<const std::byte> bytes, const ini_section& df,
                                                const ini_section& noisemodel, std::uint64_t channels);

// Sends the runtime's own log records (analysis notes) to the library's
// logging facade, under the target "platform::onnxrt". Idempotent.
void forward_runtime_log();

}  // namespace noisereducer
