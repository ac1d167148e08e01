# PocketTts speaks: the offline and streaming entries, the clean-up filter
# the text streaming sessions
# and the manager.
target_sources(Dezerezizi PRIVATE PocketTts/PocketTtsOfflineSynthesis.cpp PocketTts/PocketTtsPostProcessing.cpp
                                  PocketTts/PocketTtsModelSource.cpp
                                  PocketTts/PocketTtsManager.cpp PocketTts/PocketTtsSession.cpp
                                  PocketTts/TextStreamingSessionRunner.cpp)
set_source_files_properties(PocketTts/PocketTtsOfflineSynthesis.cpp PocketTts/PocketTtsManager.cpp
                            PocketTts/PocketTtsSession.cpp
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_sources(Dezerezizi_pockettts_tests PRIVATE tests/PocketTts/PocketTtsSynthesisTests.cpp
                                                  tests/PocketTts/PocketTtsManagerTests.cpp
                                                  tests/PocketTts/PocketTtsSessionTests.cpp
                                                  tests/PocketTts/PocketTtsSpeechTests.cpp)
