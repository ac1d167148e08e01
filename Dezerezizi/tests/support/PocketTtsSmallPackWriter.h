// PocketTtsSmall packs written deterministically for the generator, the
// tests and the benchmarks: "arch.json", "pocket_state.json", the
// "constants_bin" tables and tokenizer, cache voices "alba" and "default",
// the embedding voice "voices/embedded", "pocket_state.mlmodelc" (functions
// "prefill", "generate" and, unless left out, "generate_decode") and
// "mimi_decoder.mlmodelc". Every size comes from the options.
//
// Speaking packs:
// - prefill writes conditioning row r at position + r: its first W = KV
//   heads x head width values (+ layer) into k_cache<layer>, the next W
//   into v_cache<layer>. A row's first value is the frames it plans: 2 in
//   every text-table row, 0 in every voice row;
// - generate gives latent_final = sequence + latent_init, its last value
//   replaced by the voice's tone (sin of the sum of key column 2 over the
//   cache), and is_eos +10
//   once the steps marked in k_cache0 (column 1 = smallStepMarker) reach
//   the planned frames (-10 before), then marks its own position (a row of
//   zeros with the marker);
// - the audio is 0.5 sin(phase + w t), t = 1 ... frame, w following
//   latent_final[0] (1000 to 2000 Hz) plus 200 Hz times its last value
//   (the voice), and "osc_phase" carries the phase
//   (mod 2 pi) to the next frame; generate_decode computes it itself (audio
//   as float16) and counts frames in its "mimi_frames" state buffer.
// Probe packs show what came in: prefill writes valid_len and position as
// each row's first two key values; generate gives is_eos = position; the
// audio's first values are the phase one-hot, latent_final, the decoder's
// call count ("calls", reset with the convolution state) and, fused, the
// "mimi_frames" count; the fused "phase" input takes any width.
// Zero-compute packs pass every state through and give zero audio.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace dezerezizi::testing {

inline constexpr float smallStepMarker = 2000.0f;   // exact in half precision
inline constexpr std::int64_t smallVoiceRows = 4;   // the embedding voice
inline constexpr std::int64_t smallAlbaLength = 4;  // positions of "alba"
inline constexpr std::int64_t smallDefaultLength = 3;

struct PocketTtsSmallPackOptions {
  enum class Kind { speaking, probe, zeroCompute };
  Kind kind = Kind::speaking;
  int layers = 2;
  int kvHeads = 2;
  int headDim = 16;
  int kvCacheLen = 96;
  int dModel = 64;
  int ldim = 8;
  int condPrefillTMax = 16;
  int frameSize = 1920;
  int mimiCapacity = 10;
  int tokensPerFrame = 2;
  int textVocab = 64;
  bool newPosition = true;
  bool generateDecode = true;
  bool mimiDecoder = true;
  // Broken forms.
  bool floatKeyCache0 = false;
  bool eos = true;
  bool latent = true;
  bool emptyEos = false;
  int audioSamples = 0;         // 0: frameSize
  int decoderLatentValues = 0;  // 0: ldim
};

// The options of the benchmark pack: 6 layers, 8 KV heads of 64, 512
// positions, d_model 512, ldim 32, zero compute, real Mimi state sizes.
PocketTtsSmallPackOptions pocketTtsSmallBenchOptions();

void writePocketTtsSmallPack(const std::filesystem::path& pack, const PocketTtsSmallPackOptions& options);

// A cache voice file of `length` positions for the pack's widths, seeded.
std::string pocketTtsSmallCacheVoiceBytes(const PocketTtsSmallPackOptions& options, std::int64_t length,
                                          std::uint64_t seed);

}  // namespace dezerezizi::testing
