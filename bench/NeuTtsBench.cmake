# The NeuTts engine on one core: the key/value transfer against a memcpy
# (<= 2x), top-k over 215,000 logits (<= 150 us, >= 5x a full sort), and a
# synthesizer decode step against a bare prediction on the bench decode
# (<= 1.1x). The bench models are made on first need into
# build/bench-models/neutts/.
tirlow_benchmark(NeuTtsBench SOURCES NeuTtsBench.cpp LIBS Dezerezizi platform_ml_testing)
tirlow_build_paths(NeuTtsBench MAKE_NEUTTS_MODELS=$<TARGET_FILE:make_neutts_models>)
add_dependencies(NeuTtsBench make_neutts_models)
