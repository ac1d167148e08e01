# PocketTtsSmall: the model catalogue, the pack files and voices, the pack
# download and the stateful engine with fused or separate Mimi decoding.
target_sources(Dezerezizi PRIVATE
  PocketTtsSmall/PocketTtsSmallArch.cpp
  PocketTtsSmall/PocketTtsSmallConstants.cpp
  PocketTtsSmall/PocketTtsSmallDownloader.cpp
  PocketTtsSmall/PocketTtsSmallEngine.cpp
  PocketTtsSmall/PocketTtsSmallModel.cpp
  PocketTtsSmall/PocketTtsSmallModels.cpp
  PocketTtsSmall/PocketTtsSmallStateInfo.cpp)
# The pack writer, shared by the generator and the benchmark.
target_sources(dezerezizi_pockettts_writers PRIVATE tests/support/PocketTtsSmallPackWriter.cpp)
target_link_libraries(dezerezizi_pockettts_writers PUBLIC dezerezizi_tts_writers dezerezizi_test_support)
# The scripted, probe and broken packs and the hub tree, made
# deterministically into the build tree beside the PocketTts models.
add_custom_command(
  OUTPUT ${DEZEREZIZI_POCKETTTS_MODELS_DIR}/small.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${DEZEREZIZI_POCKETTTS_MODELS_DIR}/small
  COMMAND make_pockettts_models small ${DEZEREZIZI_POCKETTTS_MODELS_DIR}/small
  COMMAND ${CMAKE_COMMAND} -E touch ${DEZEREZIZI_POCKETTTS_MODELS_DIR}/small.stamp
  DEPENDS make_pockettts_models
  COMMENT "Generating the PocketTtsSmall packs"
  VERBATIM)
add_custom_target(dezerezizi_pockettts_small_models ALL DEPENDS ${DEZEREZIZI_POCKETTTS_MODELS_DIR}/small.stamp)
add_dependencies(Dezerezizi_pockettts_tests dezerezizi_pockettts_small_models)
target_sources(Dezerezizi_pockettts_tests PRIVATE
  tests/PocketTtsSmall/PocketTtsSmallConstantsTests.cpp
  tests/PocketTtsSmall/PocketTtsSmallDownloaderTests.cpp
  tests/PocketTtsSmall/PocketTtsSmallEngineTests.cpp)
# PocketTtsSmall speaks: the streaming sessions and the manager.
target_sources(Dezerezizi PRIVATE PocketTtsSmall/PocketTtsSmallSession.cpp PocketTtsSmall/PocketTtsSmallManager.cpp)
target_sources(Dezerezizi_pockettts_tests PRIVATE tests/PocketTtsSmall/PocketTtsSmallSessionTests.cpp
                                                  tests/PocketTtsSmall/PocketTtsSmallManagerTests.cpp)
