# kalivero.exe, for 64-bit and 32-bit Windows alike.
enable_language(RC)
configure_file(src/cli/kalivero.rc.in generated/kalivero.rc @ONLY)
add_executable(kalivero src/cli/main.cpp src/cli/windows_arguments.cpp
               ${CMAKE_CURRENT_BINARY_DIR}/generated/kalivero.rc)
target_link_libraries(kalivero PRIVATE kalivero_core user32)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KALIVERO_WINDOWS_ARCHITECTURE win64)
else()
  set(KALIVERO_WINDOWS_ARCHITECTURE win32)
endif()

if(MINGW)
  target_sources(kalivero PRIVATE src/cli/no_wildcards.cpp)
  # Only system DLLs at run time, the usual exploit mitigations (with
  # --tsaware, as Windows' own linker sets by default), and no time stamp, so
  # that the same source gives the same bytes.
  target_link_options(kalivero PRIVATE -static -s
    -Wl,--dynamicbase -Wl,--nxcompat -Wl,--tsaware -Wl,--no-insert-timestamp)
  # A 64-bit address space only.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    target_link_options(kalivero PRIVATE -Wl,--high-entropy-va)
  endif()

  # A resource compiler has no option for a time stamp; where it writes one,
  # SOURCE_DATE_EPOCH sets it, as cmake/reproducible.cmake chose it.
  # (windres 2.40 writes none; the shape test checks the bytes either way.)
  if(NOT KALIVERO_SOURCE_DATE_EPOCH STREQUAL "")
    set(CMAKE_RC_COMPILE_OBJECT
        "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${KALIVERO_SOURCE_DATE_EPOCH} ${CMAKE_RC_COMPILE_OBJECT}")
  endif()
endif()
