# The NeuTts engine: constants, model and speaker-reference loading, the
# prompt, the synthesizer and the manager. Included from
# Dezerezizi/CMakeLists.txt after the Chatterbox tests, whose program runs
# the NeuTts tests too.
target_sources(Dezerezizi PRIVATE
  NeuTts/NeuTtsManager.cpp
  NeuTts/NeuTtsModels.cpp
  NeuTts/NeuTtsPrompt.cpp
  NeuTts/NeuTtsSynthesizer.cpp)

# The scripted hub tree and one damaged bundle per failure, made
# deterministically into the build tree; benchmarks make the bench models.
add_executable(make_neutts_models NeuTts/models/make_neutts_models.cpp)
target_compile_options(make_neutts_models PRIVATE ${TIRLOW_WARNINGS})
target_link_libraries(make_neutts_models PRIVATE dezerezizi_tts_writers platform_ml_testing)
set(NEUTTS_MODELS_DIR ${CMAKE_CURRENT_BINARY_DIR}/neutts-models)
add_custom_command(
  OUTPUT ${NEUTTS_MODELS_DIR}/models.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${NEUTTS_MODELS_DIR}/scripted ${NEUTTS_MODELS_DIR}/broken
  COMMAND make_neutts_models scripted ${NEUTTS_MODELS_DIR}/scripted
  COMMAND make_neutts_models broken ${NEUTTS_MODELS_DIR}/broken
  COMMAND ${CMAKE_COMMAND} -E touch ${NEUTTS_MODELS_DIR}/models.stamp
  DEPENDS make_neutts_models
  COMMENT "Generating the NeuTts models"
  VERBATIM)
add_custom_target(neutts_models ALL DEPENDS ${NEUTTS_MODELS_DIR}/models.stamp)

target_sources(Dezerezizi_chatterbox_tests PRIVATE
  tests/NeuTts/NeuTtsLoadingTests.cpp
  tests/NeuTts/NeuTtsPromptTests.cpp
  tests/NeuTts/NeuTtsSynthesisTests.cpp
  tests/NeuTts/NeuTtsSynthesizerTests.cpp)
add_dependencies(Dezerezizi_chatterbox_tests neutts_models)
tirlow_build_paths(Dezerezizi_chatterbox_tests NEUTTS_MODELS_DIR=${NEUTTS_MODELS_DIR}
  MAKE_NEUTTS_MODELS=$<TARGET_FILE:make_neutts_models>)
