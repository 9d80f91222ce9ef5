# Where the modules go. The command finds them beside itself in the build
# tree, and once installed in its own directory under the library directory,
# named from the command's: Debian's multiarch directory where there is one
# (lib/x86_64-linux-gnu), the place for a package's private,
# architecture-dependent files.
include(GNUInstallDirs)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(KALIVERO_MODULE_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/kalivero)
else()
  set(KALIVERO_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/kalivero)
endif()
# For the man pages.
set(KALIVERO_MODULE_PATH ${KALIVERO_MODULE_DIR}/kalivero-wayland.so)
set(KALIVERO_GNOME_MODULE_PATH ${KALIVERO_MODULE_DIR}/kalivero-gnome.so)
set(KALIVERO_X11_MODULE_PATH ${KALIVERO_MODULE_DIR}/kalivero-x11.so)
file(RELATIVE_PATH kalivero_module_from_command ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${KALIVERO_MODULE_DIR})

enable_language(C)
# CMake would add libstdc++ where C++ objects are linked by another driver.
set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "")

# kalivero_module(TARGET FILE_NAME SOURCES...): a back end in a module of its
# own, loaded by the command only on the path that needs it. It exports its
# entry alone. The C++ run time's pieces and the desktop core it uses are the
# command's: one copy of each, whichever modules a run loads. So it is linked
# by the C driver, with the C library and libgcc's helpers only, and what it
# leaves undefined the command exports (kalivero_export_to_modules).
set(kalivero_modules "" CACHE INTERNAL "")
function(kalivero_module target file_name)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${file_name}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINKER_LANGUAGE C
    # Beside the command, where it looks first.
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  # Nothing here throws or catches; without unwinding code the module needs no
  # unwinder, which the command can't lend (libgcc's is hidden in it).
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections -fno-exceptions)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--as-needed
    -Wl,--gc-sections -nodefaultlibs)
  target_link_libraries(${target} PRIVATE c gcc)
  set(kalivero_modules ${kalivero_modules} ${target} CACHE INTERNAL "")
endfunction()

# kalivero_export_to_modules(COMMAND): links into the command, and exports,
# the symbols of the C++ run time and of the desktop core that the modules
# leave undefined, read from the modules once they are linked.
function(kalivero_export_to_modules command)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.a
                  OUTPUT_VARIABLE libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_eh.a
                  OUTPUT_VARIABLE libgcc_eh OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                  OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(script ${PROJECT_BINARY_DIR}/generated/module-imports.ld)
  set(list ${PROJECT_BINARY_DIR}/generated/module-imports.list)
  set(files)
  foreach(module IN LISTS kalivero_modules)
    list(APPEND files $<TARGET_FILE:${module}>)
  endforeach()
  set(archives $<TARGET_FILE:kalivero_desktop>)
  foreach(archive ${libstdcxx} ${libgcc_eh} ${libgcc})
    if(EXISTS ${archive})
      list(APPEND archives ${archive})
    endif()
  endforeach()
  add_custom_command(OUTPUT ${script} ${list}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DMODULES=${files}" "-DARCHIVES=${archives}"
            -DSCRIPT=${script} -DLIST=${list} -P ${PROJECT_SOURCE_DIR}/cmake/runtime_exports.cmake
    DEPENDS ${kalivero_modules} kalivero_desktop ${PROJECT_SOURCE_DIR}/cmake/runtime_exports.cmake
    VERBATIM)
  add_custom_target(${command}_module_imports DEPENDS ${script} ${list})
  add_dependencies(${command} ${command}_module_imports)
  target_link_libraries(${command} PRIVATE kalivero_desktop)
  target_link_options(${command} PRIVATE ${script} -Wl,--dynamic-list=${list})
  set_property(TARGET ${command} APPEND PROPERTY LINK_DEPENDS ${script} ${list})
endfunction()
