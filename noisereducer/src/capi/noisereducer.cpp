// The C interface. Nothing thrown inside the library crosses it: creation
// failures become NULL with the reason on the standard error stream, and
// every other failure is written there before the process ends.

#include "noisereducer/src/capi/noisereducer.h"

#include "noisereducer/src/runtime/denoise_state.h"
#include "noisereducer/src/runtime/error.h"
#include "noisereducer/src/runtime/ini_document.h"
#include "noisereducer/src/runtime/model_archive.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

using noisereducer::error;

void write_error(const std::string& text) {
  std::fputs((text + "\n").c_str(), stderr);
  std::fflush(stderr);
}

[[noreturn]] void fatal(const std::string& text) {
  write_error(text);
  std::abort();
}

DenoiseState& checked(DenoiseState* state) {
  if (state == nullptr) fatal("Invalid pointer");
  return *state;
}

void check_pointer(const void* pointer) {
  if (pointer == nullptr) fatal("Invalid pointer");
}

std::string render(const std::string& context, const std::exception& cause) {
  if (const auto* inner = dynamic_cast<const error*>(&cause)) return error(context, *inner).render();
  return error(context, error(cause.what())).render();
}

}  // namespace

extern "C" {

DenoiseState* denoise_create(const char* model_path, float attenuation_limit_db) {
  try {
    if (model_path == nullptr) {
      write_error("Could not load model from path\n  caused by: the path is a null pointer");
      return nullptr;
    }
    const std::string path(model_path);
    if (!noisereducer::is_valid_utf8(path)) {
      write_error("Could not load model from path\n  caused by: the path is not valid UTF-8");
      return nullptr;
    }
    noisereducer::DenoiseParams params;
    params.channels = 1;
    params.post_filter_beta = 0.02f;
    params.attenuation_limit_db = attenuation_limit_db;
    params.lsnr_min_db = -15.0f;
    params.lsnr_max_erb_db = 35.0f;
    params.lsnr_max_df_db = 35.0f;
    params.mask_reduction = noisereducer::MaskReduction::mean;
    params.post_filter = false;

    // A model that asks for more memory than there is, is a model that
    // cannot be loaded: creation fails, the process goes on.
    noisereducer::ModelArchive archive;
    try {
      archive = noisereducer::load_model_archive(path);
    } catch (const std::bad_alloc&) {
      write_error("Could not load model from path\n  caused by: out of memory");
      return nullptr;
    } catch (const std::exception& e) {
      write_error(render("Could not load model from path", e));
      return nullptr;
    }
    try {
      return noisereducer::denoise_state_new(std::move(archive), params).release();
    } catch (const std::bad_alloc&) {
      write_error("Could not initialize noise reducer runtime.\n  caused by: out of memory");
      return nullptr;
    } catch (const std::exception& e) {
      write_error(render("Could not initialize noise reducer runtime.", e));
      return nullptr;
    }
  } catch (const std::bad_alloc&) {
    write_error("Could not initialize noise reducer runtime.\n  caused by: out of memory");
    return nullptr;
  } catch (...) {
    fatal("Could not initialize noise reducer runtime.");
  }
}

uint64_t denoise_frame_length(DenoiseState* state) { return checked(state).hop_size; }

void denoise_set_attenuation_limit(DenoiseState* state, float limit_db) {
  try {
    checked(state).set_attenuation_limit(limit_db);
  } catch (...) {
    fatal("Could not set the attenuation limit");
  }
}

void denoise_set_post_filter_beta(DenoiseState* state, float beta) {
  try {
    checked(state).set_post_filter_beta(beta);
  } catch (...) {
    fatal("Could not set the post-filter beta");
  }
}

float denoise_process_frame(DenoiseState* state, const float* input, float* output) {
  DenoiseState& st = checked(state);
  check_pointer(input);
  check_pointer(output);
  try {
    return st.process(input, output);
  } catch (const std::exception& e) {
    fatal(render("Failed to process DF frame", e));
  } catch (...) {
    fatal("Failed to process DF frame");
  }
}

float denoise_process_frame_raw(DenoiseState* state, const float* spectrum, float** gains, float** coefficients) {
  DenoiseState& st = checked(state);
  check_pointer(spectrum);
  check_pointer(gains);
  check_pointer(coefficients);
  try {
    st.set_spectrum(spectrum);
  } catch (const std::exception& e) {
    fatal(render("Failed to set input spectrum", e));
  }
  noisereducer::model_step_result step;
  try {
    step = st.run_models();
  } catch (const std::exception& e) {
    fatal(render("Failed to process DF spectral frame", e));
  }
  if (step.gains == nullptr) {
    *gains = nullptr;
  } else {
    check_pointer(*gains);
    const std::size_t count = std::min<std::size_t>(step.gain_row_length, st.nb_erb);
    std::memcpy(*gains, step.gains, count * sizeof(float));
    // Bands the decoder gave no gain for are left unchanged by frame processing.
    for (std::size_t b = count; b < st.nb_erb; ++b) (*gains)[b] = 1.0f;
  }
  if (step.coefficients == nullptr) {
    *coefficients = nullptr;
  } else {
    check_pointer(*coefficients);
    // The state's [channel, bin, tap, 2] as [tap, bin, 2] for channel 0.
    float* out = *coefficients;
    for (std::size_t tap = 0; tap < st.df_order; ++tap) {
      for (std::size_t bin = 0; bin < st.nb_df; ++bin) {
        const float* c = step.coefficients + (bin * st.df_order + tap) * 2;
        out[(tap * st.nb_df + bin) * 2] = c[0];
        out[(tap * st.nb_df + bin) * 2 + 1] = c[1];
      }
    }
  }
  return step.lsnr;
}

void denoise_free(DenoiseState* state) { delete state; }

}  // extern "C"
