/* The entries of the noise reducer library as the sound chain calls them.
 * They are declared weak: a build without the library links, and the
 * wrapper reports the library as missing instead of calling through a null
 * address. One state serves one continuous mono signal at the model's rate;
 * calls on one state must not overlap. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DenoiseState DenoiseState;

/* A new state from the model archive at `model_path` (borrowed, UTF-8) with
 * an attenuation limit in dB; NULL on failure. Released by denoise_free. */
__attribute__((weak)) DenoiseState* denoise_create(const char* model_path, float attenuation_limit_db);

/* Samples that every denoise_process_frame call consumes and produces. */
__attribute__((weak)) uint64_t denoise_frame_length(DenoiseState* state);

__attribute__((weak)) void denoise_set_attenuation_limit(DenoiseState* state, float limit_db);
__attribute__((weak)) void denoise_set_post_filter_beta(DenoiseState* state, float beta);

/* Cleans one frame: reads frame-length samples from `input`, writes as
 * many to `output`; returns the frame's local SNR in dB. */
__attribute__((weak)) float denoise_process_frame(DenoiseState* state, const float* input, float* output);

__attribute__((weak)) float denoise_process_frame_raw(DenoiseState* state, const float* bins, float** gains,
                                                      float** coefficients);

__attribute__((weak)) void denoise_free(DenoiseState* state);

#ifdef __cplusplus
}
#endif
