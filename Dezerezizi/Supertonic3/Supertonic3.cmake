# Supertonic-3 speaks: constants and errors, the chunker and the text
# processor, the model store with its vector-estimator families and
# downloads, voices and voice styles, the flow-matching pipeline and the
# manager. Included from Dezerezizi/CMakeLists.txt.
target_sources(Dezerezizi PRIVATE
  Supertonic3/Supertonic3Config.cpp
  Supertonic3/Supertonic3Error.cpp
  Supertonic3/Supertonic3Manager.cpp
  Supertonic3/Supertonic3ModelStore.cpp
  Supertonic3/Supertonic3MultiArray.cpp
  Supertonic3/Supertonic3Noise.cpp
  Supertonic3/Supertonic3Quantization.cpp
  Supertonic3/Supertonic3ResourceDownloader.cpp
  Supertonic3/Supertonic3Synthesizer.cpp
  Supertonic3/Supertonic3TextChunker.cpp
  Supertonic3/Supertonic3UnicodeProcessor.cpp
  Supertonic3/Supertonic3VectorEstimator.cpp
  Supertonic3/Supertonic3Voice.cpp
  Supertonic3/Supertonic3VoiceStyle.cpp)

# The Supertonic-3 hub tree and one damaged file per failure, made
# deterministically into the build tree (the bench profile only by the
# benchmark).
add_executable(make_supertonic3_models Supertonic3/models/make_supertonic3_models.cpp)
target_compile_options(make_supertonic3_models PRIVATE ${TIRLOW_WARNINGS})
target_link_libraries(make_supertonic3_models PRIVATE platform_ml_testing)
set(SUPERTONIC3_MODELS_DIR ${CMAKE_CURRENT_BINARY_DIR}/supertonic3-models)
add_custom_command(
  OUTPUT ${SUPERTONIC3_MODELS_DIR}/models.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${SUPERTONIC3_MODELS_DIR}/scripted ${SUPERTONIC3_MODELS_DIR}/broken
  COMMAND make_supertonic3_models scripted ${SUPERTONIC3_MODELS_DIR}/scripted
  COMMAND make_supertonic3_models broken ${SUPERTONIC3_MODELS_DIR}/broken
  COMMAND ${CMAKE_COMMAND} -E touch ${SUPERTONIC3_MODELS_DIR}/models.stamp
  DEPENDS make_supertonic3_models
  COMMENT "Generating the Supertonic-3 models"
  VERBATIM)
add_custom_target(supertonic3_models ALL DEPENDS ${SUPERTONIC3_MODELS_DIR}/models.stamp)

# The Supertonic-3 tests join the synthesis tests: the text front end, the
# pipeline on function models, and the store, voices and manager on the
# local hub.
target_sources(Dezerezizi_tts_tests PRIVATE
  tests/Supertonic3/Supertonic3ManagerTests.cpp
  tests/Supertonic3/Supertonic3PipelineTests.cpp
  tests/Supertonic3/Supertonic3StoreTests.cpp
  tests/Supertonic3/Supertonic3SynthesisTests.cpp
  tests/Supertonic3/Supertonic3TextTests.cpp)
target_link_libraries(Dezerezizi_tts_tests PRIVATE dezerezizi_test_support platform_ml_testing)
tirlow_build_paths(Dezerezizi_tts_tests SUPERTONIC3_MODELS_DIR=${SUPERTONIC3_MODELS_DIR})
add_dependencies(Dezerezizi_tts_tests supertonic3_models)
