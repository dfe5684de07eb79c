# Initial cache of the lock-rule check (scripts/test, build/tsa):
#   cmake -S . -B build/tsa -G Ninja -C cmake/ThreadSafetyCheck.cmake
# clang reads every source of the libraries, the tools, the app, the
# benchmarks and the tests with its thread-safety analysis, and each finding
# is an error. The check only reads: every compile is -fsyntax-only and
# leaves an empty stand-in object, and linking a program only touches it, so
# the build graph stays the project's own and costs no code generation.
set(CMAKE_CXX_COMPILER clang++ CACHE STRING "")
set(CMAKE_BUILD_TYPE Check CACHE STRING "")
set(CMAKE_CXX_FLAGS "-Wthread-safety -Werror=thread-safety" CACHE STRING "")
set(CMAKE_CXX_COMPILE_OBJECT
    "<CMAKE_CXX_COMPILER> <DEFINES> <INCLUDES> <FLAGS> -fsyntax-only <SOURCE> && touch <OBJECT>"
    CACHE STRING "")
set(CMAKE_CXX_LINK_EXECUTABLE "touch <TARGET>" CACHE STRING "")
