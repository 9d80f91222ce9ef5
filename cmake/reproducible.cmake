# Two builds of one commit give the same bytes: the time is the last commit's,
# and no path of the build machine gets into the binaries.
#
# SOURCE_DATE_EPOCH, as distributions set it, wins; otherwise the last commit's
# time; outside git and without the variable, nothing dates the build.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(KALIVERO_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE KALIVERO_SOURCE_DATE_EPOCH
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
if(NOT KALIVERO_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  set(KALIVERO_SOURCE_DATE_EPOCH "")
endif()

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
endif()
# cpack runs in a process of its own: its configuration hands the time on to the
# archive writers, which read SOURCE_DATE_EPOCH for every member's time.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/generated/cpack_epoch.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
     "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT \"${KALIVERO_SOURCE_DATE_EPOCH}\" STREQUAL \"\")\n"
     "  set(ENV{SOURCE_DATE_EPOCH} ${KALIVERO_SOURCE_DATE_EPOCH})\n"
     "endif()\n")
