# An uninstall that removes what an install put under its prefix, whatever ran
# after it: cpack rewrites install_manifest.txt with its own staging paths, so
# the install keeps a manifest of its own, and `cmake --build <dir> --target
# uninstall` reads that one.
#
# Only a direct install on this machine is recorded: cpack's runs (not in
# script mode) and staged installs (DESTDIR set) put nothing on this machine's
# prefix. Every install adds to the manifest, so installs to several prefixes
# are all removed. Directories count as the install's own when it created
# them; those are removed once empty, and the ones that were there stay.
set(KALIVERO_MANIFEST ${PROJECT_BINARY_DIR}/kalivero_installed.txt)
# Every directory the install rules put files in.
set(KALIVERO_INSTALL_DIRS ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1
    ${CMAKE_INSTALL_MANDIR}/fr/man1 ${CMAKE_INSTALL_DOCDIR} ${KALIVERO_MODULE_DIR})

install(CODE "set(kalivero_install_dirs \"${KALIVERO_INSTALL_DIRS}\")")
install(CODE [[
set(kalivero_record_install OFF)
if(DEFINED CMAKE_SCRIPT_MODE_FILE AND "$ENV{DESTDIR}" STREQUAL "")
  set(kalivero_record_install ON)
endif()
set(kalivero_created_dirs)
foreach(directory IN LISTS kalivero_install_dirs)
  while(NOT directory STREQUAL "" AND NOT directory STREQUAL ".")
    if(IS_ABSOLUTE "${directory}")
      set(path "${directory}")
    else()
      set(path "${CMAKE_INSTALL_PREFIX}/${directory}")
    endif()
    if(NOT IS_DIRECTORY "${path}")
      list(APPEND kalivero_created_dirs "${path}/")
    endif()
    get_filename_component(directory "${directory}" DIRECTORY)
  endwhile()
endforeach()
]])

# Last of the install rules: by now every file is in the install's own list.
function(kalivero_record_install_manifest)
  install(CODE "set(kalivero_manifest \"${KALIVERO_MANIFEST}\")")
  install(CODE [[
if(kalivero_record_install)
  set(entries)
  if(EXISTS "${kalivero_manifest}")
    file(STRINGS "${kalivero_manifest}" entries)
  endif()
  list(APPEND entries ${CMAKE_INSTALL_MANIFEST_FILES} ${kalivero_created_dirs})
  list(REMOVE_DUPLICATES entries)
  list(JOIN entries "\n" text)
  file(WRITE "${kalivero_manifest}" "${text}\n")
endif()
]])
endfunction()

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${KALIVERO_MANIFEST}
          -P ${PROJECT_SOURCE_DIR}/cmake/uninstall_manifest.cmake
  COMMENT "Removing what cmake --install put down" VERBATIM)
