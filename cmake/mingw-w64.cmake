# Cross build for Windows with Debian's mingw-w64; the toolchain files beside
# this one name the processor and the compiler prefix first.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KALIVERO_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${KALIVERO_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${KALIVERO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KALIVERO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
