# The Supertonic-3 engine: its own work for a 70-character chunk against the
# bench models' predictions for it (<= 5 %), chunkText over 100 kB
# (<= 20 ms), a 512 x 144 noise latent (<= 2 ms) and the real-time factor.
# The bench models are made on first need into build/bench-models/supertonic3/.
tirlow_benchmark(Supertonic3Bench SOURCES Supertonic3Bench.cpp LIBS Dezerezizi platform_ml_testing)
tirlow_build_paths(Supertonic3Bench MAKE_SUPERTONIC3_MODELS=$<TARGET_FILE:make_supertonic3_models>)
add_dependencies(Supertonic3Bench make_supertonic3_models)
