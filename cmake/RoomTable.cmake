# The rooms table of docs/ARCHITECTURE.md, read so the build checks what the
# document says. A row is `| \`room\` | what it holds | rooms it may include |`;
# the third column names rooms in backticks and nothing else in backticks. The
# bullets of the section "Where the includes still go upward" excuse single
# files: "- `room/file.cpp` → `other`, `another`: why".
#
# include(RoomTable) then orvane_read_room_table(<doc> <prefix>) sets
#   <prefix>_ROOMS              the rows naming a folder, bottom up
#   <prefix>_ALLOWED_<room>     the rooms that row may include
#   <prefix>_EXCEPTIONS         file>room pairs
#   <prefix>_FAULTS             rows naming a room that is not below them
#
# cmake -DDOC=docs/ARCHITECTURE.md -DSOURCE_ROOT=src -P RoomTable.cmake fails
# on those faults, on a folder of src/ without a row, and on a backend folder
# (one below a room that builds its own library, so holds a CMakeLists.txt)
# without a row: its files would otherwise be checked as its parent's.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

function(orvane_read_room_table doc prefix)
  get_filename_component(source_root ${doc} DIRECTORY)
  get_filename_component(source_root ${source_root}/../src ABSOLUTE)
  file(STRINGS ${doc} lines ENCODING UTF-8)
  set(rooms)
  set(exceptions)
  set(faults)
  set(in_upward OFF)
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ")
      if(line MATCHES "^## Where the includes still go upward")
        set(in_upward ON)
      else()
        set(in_upward OFF)
      endif()
      continue()
    endif()
    if(in_upward AND line MATCHES "^- `([^`]+)` → ([^:]*):")
      set(file ${CMAKE_MATCH_1})
      string(REGEX MATCHALL "`[^`]+`" targets "${CMAKE_MATCH_2}")
      foreach(target IN LISTS targets)
        string(REPLACE "`" "" target "${target}")
        list(APPEND exceptions "${file}>${target}")
      endforeach()
      continue()
    endif()
    if(NOT line MATCHES "^\\| `([^`]+)` \\|[^|]*\\|([^|]*)\\|[ \t]*$")
      continue()
    endif()
    set(room ${CMAKE_MATCH_1})
    set(may_include "${CMAKE_MATCH_2}")
    if(NOT IS_DIRECTORY ${source_root}/${room})
      continue()
    endif()
    string(REGEX MATCHALL "`[^`]+`" named "${may_include}")
    set(allowed)
    foreach(other IN LISTS named)
      string(REPLACE "`" "" other "${other}")
      if(NOT other IN_LIST rooms)
        list(APPEND faults "${room} may include ${other}, which is no row above it")
      endif()
      list(APPEND allowed ${other})
    endforeach()
    list(APPEND rooms ${room})
    set(${prefix}_ALLOWED_${room} "${allowed}" PARENT_SCOPE)
  endforeach()
  set(${prefix}_ROOMS "${rooms}" PARENT_SCOPE)
  set(${prefix}_EXCEPTIONS "${exceptions}" PARENT_SCOPE)
  set(${prefix}_FAULTS "${faults}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  orvane_read_room_table(${DOC} table)
  set(faults ${table_FAULTS})
  file(GLOB entries RELATIVE ${SOURCE_ROOT} ${SOURCE_ROOT}/*)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${SOURCE_ROOT}/${entry} AND NOT entry IN_LIST table_ROOMS)
      list(APPEND faults "src/${entry} has no row")
    endif()
  endforeach()
  file(GLOB_RECURSE libraries RELATIVE ${SOURCE_ROOT} ${SOURCE_ROOT}/*/*/CMakeLists.txt)
  foreach(library IN LISTS libraries)
    get_filename_component(folder ${library} DIRECTORY)
    if(NOT folder IN_LIST table_ROOMS)
      list(APPEND faults "src/${folder} builds a library of its own but has no row")
    endif()
  endforeach()
  if(faults)
    list(JOIN faults "\n  " listing)
    message(FATAL_ERROR "The rooms table of ${DOC} does not run bottom up over src/:\n  ${listing}")
  endif()
endif()
