# What the Windows build stands on: Debian's header-only fmt, nlohmann-json
# and Boost (the pipeline's ports name the task run time's types) as the
# targets the rooms link, without the rest of /usr/include, which belongs to
# the host's C library; and the Windows API in its wide-character form.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(lib fmt nlohmann boost)
  if(NOT EXISTS ${host_headers}/${lib})
    file(CREATE_LINK /usr/include/${lib} ${host_headers}/${lib} SYMBOLIC)
  endif()
endforeach()
foreach(target fmt::fmt nlohmann_json::nlohmann_json Boost::headers)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${host_headers})
endforeach()

add_compile_definitions(FMT_HEADER_ONLY UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
