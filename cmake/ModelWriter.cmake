# The target model_writer, for the tests, the benchmarks and the example. Whichever of them needs it includes this file.
include_guard(GLOBAL)

lumvara_find_dependency(flatbuffers HEADER flatbuffers/flatbuffers.h)

add_library(model_writer STATIC ${PROJECT_SOURCE_DIR}/tests/support/model_writer.cpp)
target_include_directories(model_writer PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(model_writer PRIVATE deps::flatbuffers)
