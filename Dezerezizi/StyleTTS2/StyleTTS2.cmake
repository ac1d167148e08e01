# The StyleTTS2 engine: constants and errors, the reference mel, seeded
# noise, the diffusion schedule, the array steps between the stages, the
# English phonemizer and symbol table, the model store with its downloads,
# the eight-stage synthesizer and the manager; and the Inflect engine.
# Included from Dezerezizi/CMakeLists.txt.
target_sources(Dezerezizi PRIVATE
  StyleTTS2/StyleTTS2DiffusionSchedule.cpp
  StyleTTS2/StyleTTS2Error.cpp
  StyleTTS2/StyleTTS2GlueOps.cpp
  StyleTTS2/StyleTTS2MelExtractor.cpp
  StyleTTS2/StyleTTS2ModelStore.cpp
  StyleTTS2/StyleTTS2MultiArray.cpp
  StyleTTS2/StyleTTS2NoiseSource.cpp
  StyleTTS2/StyleTTS2Phonemizer.cpp
  StyleTTS2/StyleTTS2ResourceDownloader.cpp
  StyleTTS2/StyleTTS2Synthesizer.cpp
  StyleTTS2/StyleTTS2Manager.cpp
  StyleTTS2/StyleTTS2TextCleaner.cpp)

# The Inflect engine, on the StyleTTS2 English front end.
target_sources(Dezerezizi PRIVATE
  Inflect/InflectError.cpp
  Inflect/InflectManager.cpp
  Inflect/InflectModelStore.cpp
  Inflect/InflectResourceDownloader.cpp
  Inflect/InflectSynthesizer.cpp)

# The StyleTTS2 and Inflect hub trees and one damaged bundle per failure,
# made deterministically into the build tree (the bench profile is made by
# StyleTTS2Bench on first need, never here).
add_executable(make_styletts2_models StyleTTS2/models/make_styletts2_models.cpp)
target_compile_options(make_styletts2_models PRIVATE ${TIRLOW_WARNINGS})
target_link_libraries(make_styletts2_models PRIVATE platform_ml_testing)
set(STYLETTS2_MODELS_DIR ${CMAKE_CURRENT_BINARY_DIR}/styletts2-models)
add_custom_command(
  OUTPUT ${STYLETTS2_MODELS_DIR}/models.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${STYLETTS2_MODELS_DIR}/scripted ${STYLETTS2_MODELS_DIR}/broken
  COMMAND make_styletts2_models scripted ${STYLETTS2_MODELS_DIR}/scripted
  COMMAND make_styletts2_models broken ${STYLETTS2_MODELS_DIR}/broken
  COMMAND ${CMAKE_COMMAND} -E touch ${STYLETTS2_MODELS_DIR}/models.stamp
  DEPENDS make_styletts2_models
  COMMENT "Generating the StyleTTS2 models"
  VERBATIM)
add_custom_target(styletts2_models ALL DEPENDS ${STYLETTS2_MODELS_DIR}/models.stamp)

# The StyleTTS2 tests; the Inflect tests join this program.
tirlow_tests(Dezerezizi_styletts2_tests
  SOURCES
    tests/StyleTTS2/StyleTTS2ConstantsTests.cpp
    tests/StyleTTS2/StyleTTS2FrontEndTests.cpp
    tests/StyleTTS2/StyleTTS2GlueOpsTests.cpp
    tests/StyleTTS2/StyleTTS2ManagerTests.cpp
    tests/StyleTTS2/StyleTTS2ModelStoreTests.cpp
    tests/StyleTTS2/StyleTTS2PhonemizerTests.cpp
    tests/StyleTTS2/StyleTTS2PipelineTests.cpp
    tests/StyleTTS2/StyleTTS2SignalTests.cpp
    tests/StyleTTS2/StyleTTS2SynthesisTests.cpp
    tests/Inflect/InflectEngineTests.cpp
    tests/Inflect/InflectSynthesizerTests.cpp
  LIBS Dezerezizi dezerezizi_test_support platform_ml_testing
)
tirlow_build_paths(Dezerezizi_styletts2_tests
  STYLETTS2_MODELS_DIR=${STYLETTS2_MODELS_DIR}
  STYLETTS2_FIXTURES_DIR=${CMAKE_CURRENT_SOURCE_DIR}/tests/StyleTTS2/fixtures
  DEZEREZIZI_G2P_MODELS_DIR=${DEZEREZIZI_G2P_MODELS_DIR}
  KOKORO_LEXICON_DIR=${KOKORO_LEXICON_DIR}
  MAKE_STYLETTS2_MODELS=$<TARGET_FILE:make_styletts2_models>)
add_dependencies(Dezerezizi_styletts2_tests styletts2_models dezerezizi_g2p_models english_lexicon)
