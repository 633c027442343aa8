# The program `orvane`, built at the top of the build folder.
set(ORVANE_PROGRAM_LIBRARIES
  orvane_shell_gtk orvane_platform_linux orvane_program_commands orvane_app orvane_context
  orvane_settings orvane_config orvane_services orvane_audio_output orvane_engine
  orvane_capture orvane_compose orvane_providers)
add_library(orvane_main OBJECT ${PROJECT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(orvane_main PRIVATE ${ORVANE_PROGRAM_LIBRARIES})
add_executable(orvane $<TARGET_OBJECTS:orvane_main>)
target_link_libraries(orvane PRIVATE orvane_embedded_assets ${ORVANE_PROGRAM_LIBRARIES})
set_target_properties(orvane PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The licence list of the front end (ui/licenses) reads what the program
# links; the front end is built into the program, so it reads the same
# program linked with the small test page in place of the front end.
set(probe_assets ${CMAKE_BINARY_DIR}/licenses/probe_assets.cpp)
file(GLOB probe_page CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/context/test_page/*)
add_custom_command(OUTPUT ${probe_assets}
  COMMAND orvane_pack_assets ${PROJECT_SOURCE_DIR}/src/context/test_page ${probe_assets}
  DEPENDS orvane_pack_assets ${probe_page}
  COMMENT "Packing the test page for the link probe")
add_library(orvane_probe_assets STATIC ${probe_assets})
target_link_libraries(orvane_probe_assets PUBLIC orvane_context)
add_executable(orvane_link_probe $<TARGET_OBJECTS:orvane_main>)
target_link_libraries(orvane_link_probe PRIVATE orvane_probe_assets ${ORVANE_PROGRAM_LIBRARIES})
set_target_properties(orvane_link_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/licenses)

# The built-in sounds sit beside the program, as they do once installed.
add_custom_command(TARGET orvane POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/resources/sounds ${CMAKE_BINARY_DIR}/resources/sounds
  COMMENT "Copying the sounds beside the program")

# What `cmake --install` lays out (and a release package carries), below the
# prefix: the program's folder lib/orvane with the program, its sounds and the
# speech server when the build has one; bin/orvane, a link to the program; the
# menu entry and the icon in the hicolor theme. The updater replaces exactly
# this layout.
set(ORVANE_PROGRAM_DIR lib/orvane)
install(TARGETS orvane RUNTIME DESTINATION ${ORVANE_PROGRAM_DIR})
install(TARGETS orvane_web_process LIBRARY DESTINATION ${ORVANE_PROGRAM_DIR}/web-process)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/sounds DESTINATION ${ORVANE_PROGRAM_DIR}/resources)
install(DIRECTORY ${CMAKE_BINARY_DIR}/whisper/ DESTINATION ${ORVANE_PROGRAM_DIR}/whisper
  USE_SOURCE_PERMISSIONS OPTIONAL)
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(MAKE_DIRECTORY \"\${bin}\")
  file(CREATE_LINK ../${ORVANE_PROGRAM_DIR}/orvane \"\${bin}/orvane\" SYMBOLIC)
  message(STATUS \"Installing: \${bin}/orvane -> ../${ORVANE_PROGRAM_DIR}/orvane\")")
install(FILES ${PROJECT_SOURCE_DIR}/resources/app.orvane.desktop.desktop DESTINATION share/applications)
foreach(size 32 64 128 256 512)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/orvane-${size}.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME app.orvane.desktop.png)
endforeach()
# The whisper-server that scripts/setup builds goes into the folder the
# program looks in beside itself, so a run from the build folder recognises
# speech locally without a path in the settings. It is laid out before the
# front end is built, whose licence list names what ships (src/context).
set(ORVANE_BUILT_WHISPER_SERVER ${PROJECT_SOURCE_DIR}/build/third_party/whisper-build/bin/whisper-server)
add_custom_target(orvane_shipped_programs ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${ORVANE_BUILT_WHISPER_SERVER} -DDEST=${CMAKE_BINARY_DIR}/whisper
    -DMANIFEST=${CMAKE_BINARY_DIR}/licenses/shipped.txt -P ${PROJECT_SOURCE_DIR}/cmake/ShippedPrograms.cmake
  BYPRODUCTS ${CMAKE_BINARY_DIR}/licenses/shipped.txt
  COMMENT "Laying out the programs shipped beside the program"
  VERBATIM)
add_dependencies(orvane orvane_shipped_programs)
