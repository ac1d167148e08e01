/* A stand-in for the MP3 encoder library that records how it is driven.
   Built twice: complete, and without its tag-frame function. */
#include <stdlib.h>
#include <string.h>

#define EXPORTED __attribute__((visibility("default")))

struct fake_state {
  int settings[9];
};

EXPORTED int fake_lame_init_params_result = 0;
EXPORTED int fake_lame_init_fails = 0;
EXPORTED unsigned long fake_lame_tag_size = 0;
EXPORTED int fake_lame_same_pointers = -1;
EXPORTED int fake_lame_open_states = 0;
EXPORTED char fake_lame_calls[1024];
EXPORTED int fake_lame_settings[9];

EXPORTED void* lame_init(void) {
  if (fake_lame_init_fails) return NULL;
  fake_lame_calls[0] = 0;
  ++fake_lame_open_states;
  return calloc(1, sizeof(struct fake_state));
}

EXPORTED int lame_close(void* state) {
  --fake_lame_open_states;
  free(state);
  return 0;
}

#define SETTER(name, index)                    \
  EXPORTED int name(void* state, int value) {  \
    ((struct fake_state*)state)->settings[index] = value; \
    fake_lame_settings[index] = value;         \
    strcat(fake_lame_calls, #name " ");        \
    return 0;                                  \
  }

SETTER(lame_set_num_channels, 0)
SETTER(lame_set_in_samplerate, 1)
SETTER(lame_set_out_samplerate, 2)
SETTER(lame_set_brate, 3)
SETTER(lame_set_VBR, 4)
SETTER(lame_set_mode, 5)
SETTER(lame_set_quality, 6)
SETTER(lame_set_bWriteVbrTag, 7)
SETTER(lame_set_write_id3tag_automatic, 8)

EXPORTED int lame_init_params(void* state) {
  (void)state;
  return fake_lame_init_params_result;
}

/* One byte of "encoded" data per 8 frames, each the frame count's low byte. */
EXPORTED int lame_encode_buffer_ieee_float(void* state, const float* left, const float* right, int frames,
                                           unsigned char* out, int capacity) {
  (void)state;
  fake_lame_same_pointers = left == right;
  int bytes = frames / 8;
  if (bytes > capacity) return -1;
  memset(out, 0xAB, (size_t)bytes);
  return bytes;
}

EXPORTED int lame_encode_flush(void* state, unsigned char* out, int capacity) {
  (void)state;
  if (capacity < 100) return -1;
  memset(out, 0xCD, 100);
  return 100;
}

#ifndef FAKE_LAME_WITHOUT_TAG
EXPORTED unsigned long lame_get_lametag_frame(void* state, unsigned char* buffer, unsigned long size) {
  (void)state;
  if (fake_lame_tag_size > size) return fake_lame_tag_size;
  memset(buffer, 0xEE, fake_lame_tag_size);
  return fake_lame_tag_size;
}
#endif
