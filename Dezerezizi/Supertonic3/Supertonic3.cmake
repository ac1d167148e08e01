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
