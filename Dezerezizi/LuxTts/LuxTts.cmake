# LuxTts speaks: the phoneme tokenizer and mel, the model store and its
# download, the flow-matching pass, continuation over balanced spans with
# pause re-draws, and the manager. Included from Dezerezizi/CMakeLists.txt
# after the front end's block.
target_sources(Dezerezizi PRIVATE
  LuxTts/LuxTtsContinuation.cpp
  LuxTts/LuxTtsManager.cpp
  LuxTts/LuxTtsMelExtractor.cpp
  LuxTts/LuxTtsModelStore.cpp
  LuxTts/LuxTtsResourceDownloader.cpp
  LuxTts/LuxTtsSolver.cpp
  LuxTts/LuxTtsSynthesizer.cpp
  LuxTts/LuxTtsTokenizer.cpp)

# The scripted hub tree and one damaged model per failure, made
# deterministically into the build tree; the bench profile is made by the
# benchmark when it first runs.
add_executable(make_luxtts_models LuxTts/models/make_luxtts_models.cpp)
target_compile_options(make_luxtts_models PRIVATE ${TIRLOW_WARNINGS})
target_link_libraries(make_luxtts_models PRIVATE platform_ml_testing)
set(LUXTTS_MODELS_DIR ${CMAKE_CURRENT_BINARY_DIR}/luxtts-models)
add_custom_command(
  OUTPUT ${LUXTTS_MODELS_DIR}/models.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${LUXTTS_MODELS_DIR}/scripted ${LUXTTS_MODELS_DIR}/broken
  COMMAND make_luxtts_models scripted ${LUXTTS_MODELS_DIR}/scripted
  COMMAND make_luxtts_models broken ${LUXTTS_MODELS_DIR}/broken
  COMMAND ${CMAKE_COMMAND} -E touch ${LUXTTS_MODELS_DIR}/models.stamp
  DEPENDS make_luxtts_models
  COMMENT "Generating the LuxTts models"
  VERBATIM)
add_custom_target(luxtts_models ALL DEPENDS ${LUXTTS_MODELS_DIR}/models.stamp)

# Prompt recordings made with espeak-ng and sox (too large to commit).
set(LUXTTS_PROMPTS_DIR ${CMAKE_CURRENT_BINARY_DIR}/luxtts-prompts)
add_custom_command(
  OUTPUT ${LUXTTS_PROMPTS_DIR}/prompts.stamp
  COMMAND /bin/sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/LuxTts/make-luxtts-prompts ${LUXTTS_PROMPTS_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${LUXTTS_PROMPTS_DIR}/prompts.stamp
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/LuxTts/make-luxtts-prompts
  COMMENT "Making the LuxTts prompt recordings"
  VERBATIM)
add_custom_target(luxtts_prompts DEPENDS ${LUXTTS_PROMPTS_DIR}/prompts.stamp)

target_sources(Dezerezizi_luxtts_tests PRIVATE
  tests/LuxTts/LuxTtsContinuationTests.cpp
  tests/LuxTts/LuxTtsManagerTests.cpp
  tests/LuxTts/LuxTtsModelStoreTests.cpp
  tests/LuxTts/LuxTtsSynthesisTests.cpp
  tests/LuxTts/LuxTtsSynthesizerTests.cpp
  tests/LuxTts/LuxTtsTokenizerTests.cpp)
target_link_libraries(Dezerezizi_luxtts_tests PRIVATE platform_ml_testing)
tirlow_build_paths(Dezerezizi_luxtts_tests LUXTTS_MODELS_DIR=${LUXTTS_MODELS_DIR}
                   LUXTTS_PROMPTS_DIR=${LUXTTS_PROMPTS_DIR})
add_dependencies(Dezerezizi_luxtts_tests luxtts_models luxtts_prompts)
