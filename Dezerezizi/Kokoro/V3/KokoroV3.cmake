# Kokoro v3: the native harmonic source, the static-bucket pipeline with its
# synthesis, and the model store's v3 path (in the store's own sources).
target_sources(Dezerezizi PRIVATE
  Kokoro/V3/KokoroAneV3NativeSource.cpp
  Kokoro/V3/KokoroAneV3Pipeline.cpp
  Kokoro/V3/KokoroAneV3Synthesis.cpp)
# The harmonic source's loops are the hot path of every static-path
# utterance: optimised fully even where the speech package is built light,
# and never contracted into fused multiply-adds, which would round
# differently from the computation as specified; floating-point exception
# flags are never read, so branches may be computed on both sides.
set_source_files_properties(Kokoro/V3/KokoroAneV3NativeSource.cpp PROPERTIES
  COMPILE_OPTIONS "-O3;-ffp-contract=off;-fno-math-errno;-fno-trapping-math" SKIP_PRECOMPILE_HEADERS ON)

target_sources(Dezerezizi_kokoro_tests PRIVATE
  tests/Kokoro/KokoroV3NativeSourceTests.cpp
  tests/Kokoro/KokoroV3PipelineTests.cpp
  tests/Kokoro/KokoroV3SynthesisTests.cpp
  tests/Kokoro/KokoroV3StoreTests.cpp)
