# The program `orvane`, built at the top of the build folder.
add_executable(orvane ${PROJECT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(orvane PRIVATE
  orvane_shell_gtk orvane_embedded_assets orvane_platform_linux orvane_app orvane_context
  orvane_settings orvane_config orvane_services orvane_audio_output orvane_engine
  orvane_capture orvane_capture_desktop orvane_providers)
set_target_properties(orvane PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# The built-in sounds and other shipped files sit beside the program.
add_custom_command(TARGET orvane POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/resources ${CMAKE_BINARY_DIR}/resources
  COMMENT "Copying resources beside the program")
