/*
 * noisereducer: frame-by-frame neural noise reduction of one audio channel.
 *
 * A state is made from a model archive (a gzip-compressed tar holding
 * "enc.onnx", "erb_dec.onnx", "df_dec.onnx" and "config.ini"); it cleans
 * consecutive frames of one continuous signal at the model's sample rate
 * and keeps that signal's history, so a new signal needs a new state.
 *
 *   DenoiseState* st = denoise_create("NoiseModel3_onnx.tar.gz", 40.0f);
 *   if (st == NULL) { ... the reason is on the standard error stream ... }
 *   uint64_t hop = denoise_frame_length(st);
 *   while (read_frame(in, hop)) {
 *       float lsnr = denoise_process_frame(st, in, out);
 *       write_frame(out, hop);
 *   }
 *   denoise_free(st);
 *
 * Threads: a state has no lock. Never enter one state from two threads at
 * once; serialise every call on it. Distinct states share nothing but the
 * library's logging, which stays silent unless a host turns it on.
 *
 * Errors: creation failures return NULL after writing the reason to the
 * standard error stream. Every other failure (a null state, a graph that
 * does not fit its configuration) writes its reason there and ends the
 * process; no sample values lead there.
 */
#ifndef NOISEREDUCER_NOISEREDUCER_H
#define NOISEREDUCER_NOISEREDUCER_H

#include <stdint.h>

#if defined(NOISEREDUCER_BUILD)
#define NOISEREDUCER_API __attribute__((visibility("default")))
#else
#define NOISEREDUCER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handle to one noise reducer state. */
typedef struct DenoiseState DenoiseState;

/* A new state from the model archive at `model_path` (a NUL-terminated
 * UTF-8 path, borrowed: the library copies what it needs) with the
 * largest attenuation in dB `attenuation_limit_db` (its sign is ignored;
 * 100 or more means no limit, below 0.01 the audio passes unchanged).
 * Returns NULL on failure. The caller owns the state and releases it with
 * denoise_free. */
NOISEREDUCER_API DenoiseState* denoise_create(const char* model_path, float attenuation_limit_db);

/* Samples that every denoise_process_frame call reads and writes (the
 * configuration's hop_size). */
NOISEREDUCER_API uint64_t denoise_frame_length(DenoiseState* state);

/* Changes the attenuation limit between frames, with the mapping of
 * denoise_create. */
NOISEREDUCER_API void denoise_set_attenuation_limit(DenoiseState* state, float limit_db);

/* Post-filter strength: a positive beta switches the post filter on with
 * that strength; 0 switches it off; a negative (or not finite) beta
 * switches it off with a warning. It is off after creation. */
NOISEREDUCER_API void denoise_set_post_filter_beta(DenoiseState* state, float beta);

/* Cleans one frame: reads denoise_frame_length(state) samples from `input`
 * and writes as many to `output` (both borrowed; they may be the same
 * buffer). The output is the cleaned audio of an earlier frame (the
 * model's delay), except when the limit makes the state pass audio
 * through. Returns the frame's local SNR estimate in dB. */
NOISEREDUCER_API float denoise_process_frame(DenoiseState* state, const float* input, float* output);

/* Runs only the neural step on a spectrum the caller supplies: `spectrum`
 * holds fft_size / 2 + 1 complex bins as interleaved (real, imaginary)
 * floats. When the step yields band gains, nb_erb floats are written to
 * the buffer that *gains points to; otherwise *gains is set to NULL. When
 * it yields deep-filter coefficients, df_order x nb_df x 2 floats (tap by
 * tap, bin by bin, real then imaginary) are written to the buffer that
 * *coefficients points to; otherwise *coefficients is set to NULL. All
 * buffers are borrowed. No analysis, synthesis, silence counting or
 * limiting takes place. Returns the local SNR estimate in dB. */
NOISEREDUCER_API float denoise_process_frame_raw(DenoiseState* state, const float* spectrum, float** gains,
                                                 float** coefficients);

/* Releases the state and everything it holds. NULL does nothing; a state
 * must not be freed twice. */
NOISEREDUCER_API void denoise_free(DenoiseState* state);

#ifdef __cplusplus
}
#endif

#endif /* NOISEREDUCER_NOISEREDUCER_H */
