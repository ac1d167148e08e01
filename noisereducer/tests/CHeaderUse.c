/* The public header as a C program sees it: every entry, plain C types. */
#include "noisereducer/src/capi/noisereducer.h"

#include <stddef.h>

/* Creates a state from `path`, cleans `frames` frames of a ramp and frees it.
 * Returns the frame length, or 0 when creation fails. */
uint64_t noisereducer_c_round_trip(const char* path, int frames, float* last_lsnr) {
  DenoiseState* state = denoise_create(path, 100.0f);
  if (state == NULL) return 0;
  uint64_t length = denoise_frame_length(state);
  denoise_set_attenuation_limit(state, 40.0f);
  denoise_set_post_filter_beta(state, 0.0f);
  float input[480];
  float output[480];
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < 480; ++i) input[i] = (float)((i * 7 + f * 13) % 97) / 970.0f - 0.05f;
    *last_lsnr = denoise_process_frame(state, input, output);
  }
  denoise_free(state);
  return length;
}
