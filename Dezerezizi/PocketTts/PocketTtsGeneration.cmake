# PocketTts generation: chunk planning, the host key-value cache and flow
# steps, Mimi decoding and the streaming generator.
target_sources(Dezerezizi PRIVATE PocketTts/PocketTtsChunkPlanner.cpp)
target_sources(Dezerezizi_pockettts_tests PRIVATE tests/PocketTts/PocketTtsChunkPlannerTests.cpp)
target_sources(Dezerezizi PRIVATE PocketTts/PocketTtsKVCache.cpp)
target_sources(Dezerezizi_pockettts_tests PRIVATE tests/PocketTts/PocketTtsKVCacheTests.cpp)
# Kept out of the unity chunks: their local helpers have common names.
set_source_files_properties(PocketTts/PocketTtsChunkPlanner.cpp PocketTts/PocketTtsKVCache.cpp
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_sources(Dezerezizi PRIVATE PocketTts/PocketTtsMimi.cpp)
target_sources(Dezerezizi_pockettts_tests PRIVATE tests/PocketTts/PocketTtsMimiTests.cpp)
set_source_files_properties(PocketTts/PocketTtsMimi.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_sources(Dezerezizi PRIVATE PocketTts/PocketTtsFrameStream.cpp PocketTts/StreamingGenerator.cpp)
target_sources(Dezerezizi_pockettts_tests PRIVATE tests/PocketTts/StreamingGeneratorTests.cpp)
set_source_files_properties(PocketTts/PocketTtsFrameStream.cpp PocketTts/StreamingGenerator.cpp
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
