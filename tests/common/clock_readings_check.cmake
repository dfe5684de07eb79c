# Fails when code under src/ reads the calendar time itself instead of asking
# its TClock: a reading that bypasses the clock cannot be moved by a test, so
# whatever it stamps or decides is untested or tested by waiting.
#
# cmake -DSOURCE_DIR=<project> -P clock_readings_check.cmake

cmake_minimum_required(VERSION 3.22)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

# The clock itself, the conversions it uses, and the log's own timestamps
# (a log line tells when it was written, whatever clock the code runs on).
set(allowed
  src/common/clock.cpp
  src/common/date_time.h
  src/common/date_time.cpp
)
set(allowed_folders src/logging/)

set(patterns
  "(^|[^A-Za-z0-9_])NowDateTime[ \t]*\\("
  "system_clock[ \t]*::[ \t]*now"
  "(^|[^A-Za-z0-9_])time[ \t]*\\([ \t]*(nullptr|NULL|0)[ \t]*\\)"
)

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.hpp ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.cc)
list(SORT sources)

set(found "")
set(checked 0)
foreach(source IN LISTS sources)
  if(source IN_LIST allowed)
    continue()
  endif()
  set(skip FALSE)
  foreach(folder IN LISTS allowed_folders)
    string(FIND "${source}" "${folder}" at)
    if(at EQUAL 0)
      set(skip TRUE)
    endif()
  endforeach()
  if(skip)
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS ${SOURCE_DIR}/${source} lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    foreach(pattern IN LISTS patterns)
      if(line MATCHES "${pattern}")
        string(STRIP "${line}" text)
        string(APPEND found "  ${source}:${number}: ${text}\n")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()

# A glob that found nothing would pass any tree.
if(checked LESS 50)
  message(FATAL_ERROR "only ${checked} source files under ${SOURCE_DIR}/src were checked")
endif()
if(found)
  message(FATAL_ERROR "the calendar time is read outside the clock (use a TClock's WallTime() "
                      "or WallDateTime()):\n${found}")
endif()
message(STATUS "${checked} source files read the calendar time only through a clock")
