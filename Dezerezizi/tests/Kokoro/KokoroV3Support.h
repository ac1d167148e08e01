// What the v3 Kokoro tests share: the scripted v3 asset folders and the
// KokoroAneV3Error a call throws.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "Dezerezizi/Kokoro/V3/KokoroAneV3Error.h"

namespace dezerezizi::testing {

inline const std::filesystem::path scriptedV3Folder = std::filesystem::path(KOKORO_MODELS_DIR) / "scripted" / "v3";

template <class F>
KokoroAneV3Error v3ErrorOf(F&& call) {
  try {
    call();
  } catch (const KokoroAneV3Error& error) {
    return error;
  }
  ADD_FAILURE() << "no KokoroAneV3Error";
  return KokoroAneV3Error::invalidInput("none");
}

}  // namespace dezerezizi::testing
