# `cmake -B build --graphviz=build/libraries.dot` draws the library graph: the libraries and
# the program, without the tests, benchmarks and outside packages.
set(GRAPHVIZ_GRAPH_NAME "llformat libraries")
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS "^test_" "^fuzz_" "_bench$" "^llf_test_support$" "^llf_image_check$"
    "^llformat-static$" "^window_probe$" "^fake_aspi$" "^GTest::" "^gtest" "^gmock")
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
