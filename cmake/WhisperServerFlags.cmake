# Read by whisper.cpp's own build (scripts/setup.d/30-whisper-server.sh names
# it as the project's include). The example helpers the server is made of
# (reading audio files with miniaudio, the command line, the HTTP handling)
# take most of that build's time at -O3, yet do nothing the last levels of
# the optimiser make faster; at -O1 the build takes a fraction of the time.
# The recognition itself (whisper, ggml) keeps the build type's flags.
include_guard(GLOBAL)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL set_source_files_properties
  ${CMAKE_SOURCE_DIR}/examples/common-whisper.cpp ${CMAKE_SOURCE_DIR}/examples/common.cpp
  ${CMAKE_SOURCE_DIR}/examples/common-ggml.cpp ${CMAKE_SOURCE_DIR}/examples/grammar-parser.cpp
  TARGET_DIRECTORY common PROPERTIES COMPILE_OPTIONS -O1)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL set_source_files_properties
  ${CMAKE_SOURCE_DIR}/examples/server/server.cpp
  TARGET_DIRECTORY whisper-server PROPERTIES COMPILE_OPTIONS -O1)
