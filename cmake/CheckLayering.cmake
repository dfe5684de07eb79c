# Fails when a library outside the voice side reaches into a server's
# insides: the operator surfaces (query, web, webpost, desktop, metrics) see
# a virtual server only through TVoiceServer (voice/voice_server.h) and its
# settings and counters (voice/server_settings.h, voice/server_counters.h),
# never the packet buffer, the endpoint, the channel list or the record.
# Run by ctest:
#   cmake -DSOURCE_DIR=<repository> -P cmake/CheckLayering.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not set")
endif()

set(surfaces query web webpost desktop metrics)
# What those folders may include from voice/.
set(allowed_voice_headers "voice/voice_server.h" "voice/server_settings.h"
                          "voice/server_counters.h")
# Names that only the voice library and its tests may use.
set(private_names "TServerRecord" "TVoiceServerInternals" "TEventContext" "THVUDPListener")

set(faults "")
foreach(folder IN LISTS surfaces)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/src/${folder}/*.h" "${SOURCE_DIR}/src/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
    file(STRINGS "${source}" lines)
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"((transport|channels)/[^\"]*)\"")
        list(APPEND faults "${shown}:${number}: includes ${CMAKE_MATCH_1}")
      elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"(voice/[^\"]*)\"")
        if(NOT CMAKE_MATCH_1 IN_LIST allowed_voice_headers)
          list(APPEND faults "${shown}:${number}: includes ${CMAKE_MATCH_1}")
        endif()
      endif()
      foreach(name IN LISTS private_names)
        if(line MATCHES "(^|[^A-Za-z0-9_])${name}([^A-Za-z0-9_]|$)")
          list(APPEND faults "${shown}:${number}: uses ${name}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "a server's insides reached from outside the voice library:\n  ${text}")
endif()
list(JOIN surfaces ", " names)
message(STATUS "layering: ${names} reach servers only through voice/voice_server.h")
