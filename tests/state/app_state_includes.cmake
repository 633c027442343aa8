# Every room includes state/app_state.h, so whatever that header includes
# every room compiles and depends on. It may reach the standard library, the
# rooms below it and the small headers of the parts the rooms keep in it,
# nothing heavier: no Boost.Asio, and no other header of the rooms above.
#
# cmake -DCXX=<compiler> -DSTD=<standard flag> -DSRC=<src folder> -DWORK=<scratch folder> -P app_state_includes.cmake
set(room_state_headers
  state/app_state.h
  state/capture_state.h
  state/speech_server_state.h
  state/whisper_server_process.h
  state/update_state.h
  state/update_status.h)
set(rooms_above state command capture engine providers services platform text_delivery net context app)

cmake_minimum_required(VERSION 3.25)

file(MAKE_DIRECTORY ${WORK})
set(tu ${WORK}/app_state_alone.cpp)
file(WRITE ${tu} "#include \"state/app_state.h\"\n")
execute_process(COMMAND ${CXX} ${STD} -fsyntax-only -H -I${SRC} ${tu}
  RESULT_VARIABLE compiled ERROR_VARIABLE listing OUTPUT_QUIET)
if(NOT compiled EQUAL 0)
  message(FATAL_ERROR "state/app_state.h does not compile on its own:\n${listing}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(faults "")
set(seen 0)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^\\.+ (.+)$")
    continue()
  endif()
  set(header "${CMAKE_MATCH_1}")
  math(EXPR seen "${seen} + 1")
  if(header MATCHES "boost/asio")
    list(APPEND faults "${header}")
    continue()
  endif()
  cmake_path(IS_PREFIX SRC "${header}" NORMALIZE in_src)
  if(NOT in_src)
    continue()
  endif()
  cmake_path(RELATIVE_PATH header BASE_DIRECTORY ${SRC} OUTPUT_VARIABLE relative)
  string(REGEX MATCH "^[^/]+" room "${relative}")
  if(room IN_LIST rooms_above AND NOT relative IN_LIST room_state_headers)
    list(APPEND faults "${relative}")
  endif()
endforeach()

if(seen EQUAL 0)
  message(FATAL_ERROR "the compiler listed no headers; is -H supported?\n${listing}")
endif()
if(faults)
  list(REMOVE_DUPLICATES faults)
  list(LENGTH faults count)
  list(SUBLIST faults 0 20 shown)
  string(REPLACE ";" "\n  " shown "${shown}")
  message(FATAL_ERROR "state/app_state.h reaches ${count} headers it must not:\n  ${shown}")
endif()
message(STATUS "state/app_state.h includes ${seen} headers, none of them Boost.Asio or a room's heavy header")
