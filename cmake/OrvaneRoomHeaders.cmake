# The headers nearly every room reads (the standard library, fmt, JSON, the
# task run time's Asio), parsed once per build: orvane_room_headers
# precompiles them and every C++ library and program below the folders named
# reuses its header, as the tests reuse orvane_test_support's. Reading them
# is most of what compiling one of our files costs.
#
# include(OrvaneRoomHeaders), then orvane_reuse_room_headers once the
# targets are defined.
find_package(Boost 1.81 REQUIRED)

set(ORVANE_ROOM_PRECOMPILED_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <deque> <expected> <filesystem> <functional> <map>
  <memory> <mutex> <optional> <span> <string> <string_view> <system_error> <thread> <utility> <vector>
  <fmt/format.h> <nlohmann/json.hpp>
  <boost/asio/any_io_executor.hpp> <boost/asio/executor_work_guard.hpp> <boost/asio/io_context.hpp>
  <boost/asio/post.hpp> <boost/asio/thread_pool.hpp>)

set(room_headers_source ${CMAKE_BINARY_DIR}/orvane_room_headers.cpp)
file(CONFIGURE OUTPUT ${room_headers_source} CONTENT "// The precompiled room headers' own unit.\n")
add_library(orvane_room_headers OBJECT ${room_headers_source})
target_link_libraries(orvane_room_headers PRIVATE fmt::fmt nlohmann_json::nlohmann_json Boost::headers)
target_precompile_headers(orvane_room_headers PRIVATE ${ORVANE_ROOM_PRECOMPILED_HEADERS})

# Whether a target links fmt, directly or through the libraries it links:
# fmt's headers read as fmt::fmt defines them, and a unit that reads them
# otherwise cannot take the precompiled ones.
function(orvane_links_fmt target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(current STREQUAL "fmt::fmt")
      set(${out} ON PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${current})
      continue()
    endif()
    get_target_property(type ${current} TYPE)
    set(linked "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND linked ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND linked ${interface})
    endif()
    foreach(lib IN LISTS linked)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      list(APPEND queue ${lib})
    endforeach()
  endwhile()
  set(${out} OFF PARENT_SCOPE)
endfunction()

# orvane_reuse_room_headers(TARGETS target... | DIRS folder...): the targets
# named, or every C++ target of the folders and the folders below them, but
# for those with a header of their own or without fmt.
function(orvane_reuse_room_headers)
  cmake_parse_arguments(R "" "" "TARGETS;DIRS" ${ARGN})
  foreach(target IN LISTS R_TARGETS)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR target STREQUAL "orvane_room_headers")
      continue()
    endif()
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    orvane_links_fmt(${target} with_fmt)
    if(NOT own AND NOT reused AND with_fmt)
      target_precompile_headers(${target} REUSE_FROM orvane_room_headers)
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # g++ 12 loses the system-header mark of precompiled code, and the
        # optimiser's false warnings on bounds and string copies inside the
        # standard library surface; the sanitizer pass checks those at run
        # time.
        target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow
          -Wno-restrict)
      endif()
    endif()
  endforeach()
  foreach(dir IN LISTS R_DIRS)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    orvane_reuse_room_headers(TARGETS ${targets} DIRS ${subdirs})
  endforeach()
endfunction()
