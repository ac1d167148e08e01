// Model folders for the PocketTts voice cloner and stateful engine, written
// deterministically for the generator and the benchmarks.
//
// Scripted Mimi encoder: "audio" [1, 1, 240000] to "conditioning" [1, T, D],
// row t holding samples t x 1920 ... t x 1920 + D - 1.
//
// Scripted state bundle, functions "prefill" and "generate" sharing the
// states "k_cache" + i and "v_cache" + i (float16 [1, 512, 16, 64]):
// - prefill writes valid conditioning row r at position + r, as row + i
//   into k_cache i and as -(row + i) into v_cache i, and returns
//   "new_position" = position + valid_len;
// - generate returns "latent_final" = sequence + latent_init and marks its
//   step at the current position of k_cache0 (stepMarker, then zeros; the
//   negation in v_cache0; deeper layers unchanged); "is_eos" is +10 once
//   the marked steps, this one included, reach two per text row (a row
//   whose element 0 in k_cache0 is textMarker), -10 before.
// Zero-compute bundles only pass the states through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace dezerezizi::testing {

inline constexpr float pocketTtsTextMarker = 1000.0f;  // exact in half precision
inline constexpr float pocketTtsStepMarker = 2000.0f;

struct PocketTtsEncoderOptions {
  int frames = 125;  // T
  int width = 1024;  // D
  bool half = false;
  bool rank2 = false;  // [T, D]
  std::string outputName = "conditioning";
};
std::filesystem::path writePocketTtsEncoder(const std::filesystem::path& parent, const std::string& name,
                                            const PocketTtsEncoderOptions& options);

struct PocketTtsStateBundleOptions {
  int layers = 6;
  bool newPosition = true;
  bool floatKeyCache0 = false;  // k_cache0 held as float32
  bool eos = true;
  bool latent = true;
  bool emptyEos = false;  // "is_eos" of shape [0]
  bool zeroCompute = false;
};
// "<parent>/<name>.mlmodelc".
std::filesystem::path writePocketTtsStateBundle(const std::filesystem::path& parent, const std::string& name,
                                                const PocketTtsStateBundleOptions& options);

// `count` native floats of k/1000 - 1 for seeded k in 0...2000, as bytes.
std::string pocketTtsFloatBytes(std::size_t count, std::uint64_t seed);

// Key-discovery models: only their descriptions matter, every output is a
// zero expanded to its shape. The step model has one cache output
// "new_cache_<2i+1>_out" [2, 1, 512, 16, 64] and one [1] position "var_<n>"
// per layer, the [1, 1, 1024] transformer output and, when asked, the
// [1, 1, 1] logit; the Mimi decoder takes "latent" [1, 32] and the 24 state
// inputs and returns one "var_" output per state and, when asked, the
// [1, 1, 1920] audio frame. `weightFloats` adds a seeded weight the graph
// reads, so that loading costs what a model of that size costs. Each returns
// the keys discovery must find, as JSON text.
struct PocketTtsStepModelOptions {
  int layers = 6;
  bool eos = true;
  std::size_t weightFloats = 0;
};
std::string writePocketTtsStepModel(const std::filesystem::path& parent, const std::string& name,
                                    const PocketTtsStepModelOptions& options);
struct PocketTtsMimiDecoderOptions {
  bool audio = true;
  std::size_t weightFloats = 0;
};
std::string writePocketTtsMimiDecoder(const std::filesystem::path& parent, const std::string& name,
                                      const PocketTtsMimiDecoderOptions& options);

// Speaking models of the gpu and ane placements, which run through the
// runtime with the combined cache layout ("cache" + i [2, 1, 512, 16, 64],
// "position" + i [1]) and the output names of the key-discovery models:
// - the conditioner ("conditioning" [1, 256, 1024], "valid_len" [1])
//   writes each valid row at position + row into the key half of layer 0's
//   cache and moves every counter on by valid_len;
// - the flow-LM step marks its step at the current position of layer 0
//   (stepMarker) and moves the counters on by one; its logit is +10 once
//   the steps marked before it reach two per text row (a row whose element
//   0 is textMarker), -10 before, so speech ends at step 2 x tokens; its transformer output is
//   the sequence (or "bos_emb" for a NaN sequence) in the first 32 values;
// - the fused flow decoder adds "latent_init" to the first 32 values;
// - the Mimi decoder passes its state through and sounds a ramp lifted by
//   the latent's mean.
// Zero-compute models (the bench profile) only pass the caches through,
// and their logit never ends speech.
// With `split` (the ane models) the caches are "k_cache" + i and "v_cache"
// + i [1, 512, 16, 64] and the outputs take the fixed names ("new_k_cache"
// + i ..., "transformer_out", "is_eos"); the step takes no "bos_emb".
struct PocketTtsSpeakingOptions {
  int layers = 6;
  bool zeroCompute = false;
  bool split = false;
};
void writePocketTtsSpeakingConditioner(const std::filesystem::path& parent, const std::string& name,
                                       const PocketTtsSpeakingOptions& options);
void writePocketTtsSpeakingStep(const std::filesystem::path& parent, const std::string& name,
                                const PocketTtsSpeakingOptions& options);
void writePocketTtsSpeakingFlowDecoder(const std::filesystem::path& parent, const std::string& name);
void writePocketTtsSpeakingMimiDecoder(const std::filesystem::path& parent, const std::string& name);
// Every model a gpu or ane pack of that depth loads, of both precisions.
void writePocketTtsSpeakingPack(const std::filesystem::path& folder, const PocketTtsSpeakingOptions& options);

}  // namespace dezerezizi::testing
