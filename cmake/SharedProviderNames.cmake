# orvane_shared_provider_names(JSON OUT): writes the header OUT from the
# "apiKeys", "transcriptionProviders" and "correctionProviders" lists of the
# shared constants JSON, as constexpr arrays of their ids and key ids, and has
# the configuration run again whenever JSON changes. The native tables check
# themselves against these arrays at compile time, so a provider that the
# JSON and a table do not both hold fails the build.
# An id goes into C++ source between quotes, with nothing to escape.
function(_orvane_checked_id value what out_var)
  if(NOT value MATCHES "^[A-Za-z0-9._-]+$")
    message(FATAL_ERROR "${json}: ${what} \"${value}\" is not an id (letters, digits, '.', '_', '-')")
  endif()
  set(${out_var} "${value}" PARENT_SCOPE)
endfunction()

function(orvane_shared_provider_names json out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${json})
  file(READ ${json} text)

  string(JSON count LENGTH "${text}" apiKeys)
  set(keys "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON id GET "${text}" apiKeys ${i} id)
    string(JSON stem GET "${text}" apiKeys ${i} fileStem)
    _orvane_checked_id("${id}" "apiKeys[${i}].id" id)
    _orvane_checked_id("${stem}" "apiKeys[${i}].fileStem" stem)
    string(APPEND keys "    ApiKeyId{\"${id}\", \"${stem}\"},\n")
  endforeach()
  set(key_count ${count})

  foreach(list transcriptionProviders correctionProviders)
    string(JSON count LENGTH "${text}" ${list})
    set(rows "")
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON id GET "${text}" ${list} ${i} id)
      _orvane_checked_id("${id}" "${list}[${i}].id" id)
      string(JSON key_type TYPE "${text}" ${list} ${i} keyId)
      if(key_type STREQUAL "NULL")
        set(key "")
      else()
        string(JSON key GET "${text}" ${list} ${i} keyId)
        _orvane_checked_id("${key}" "${list}[${i}].keyId" key)
      endif()
      string(APPEND rows "    ProviderName{\"${id}\", \"${key}\"},\n")
    endforeach()
    set(${list}_rows "${rows}")
    set(${list}_count ${count})
  endforeach()

  set(header "// Generated from common/constants.json by cmake/SharedProviderNames.cmake:
// edit the JSON, not this file.
#pragma once
#include <array>

#include \"config/provider_name.h\"

namespace orvane {

inline constexpr std::array<ApiKeyId, ${key_count}> kApiKeyIds{
${keys}};

inline constexpr std::array<ProviderName, ${transcriptionProviders_count}> kTranscriptionProviderNames{
${transcriptionProviders_rows}};

inline constexpr std::array<ProviderName, ${correctionProviders_count}> kCorrectionProviderNames{
${correctionProviders_rows}};

}  // namespace orvane
")
  # Written only when it changes, so a JSON edit elsewhere rebuilds nothing.
  set(old "")
  if(EXISTS ${out})
    file(READ ${out} old)
  endif()
  if(NOT old STREQUAL header)
    file(WRITE ${out} "${header}")
  endif()
endfunction()
