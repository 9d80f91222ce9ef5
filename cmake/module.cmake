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
file(RELATIVE_PATH kalivero_module_from_command ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${KALIVERO_MODULE_DIR})

enable_language(C)
# CMake would add libstdc++ where C++ objects are linked by another driver.
set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "")

# kalivero_module(TARGET FILE_NAME MAN TEXT MAN_FR TEXT SOURCES...): a back
# end in a module of its own, loaded by the command only on the path that needs
# it. It exports its entry alone. The C++ run time's pieces and the desktop core
# it uses are the command's: one copy of each, whichever modules a run loads.
# So it is linked by the C driver, with the C library and libgcc's helpers
# only, and what it leaves undefined the command exports
# (kalivero_export_to_modules). MAN and MAN_FR are its entry under FILES in the
# English and French man pages. This declaration is the one list of modules:
# kalivero_write_modules makes from it their install, the command's
# dependencies, the man pages' entries and the lists the tests and the entry's
# table are checked against.
function(kalivero_module target file_name)
  cmake_parse_arguments(PARSE_ARGV 2 module "" "MAN;MAN_FR" "SOURCES")
  if(NOT module_MAN OR NOT module_MAN_FR OR NOT module_SOURCES)
    message(FATAL_ERROR "kalivero_module(${target}): MAN, MAN_FR and SOURCES are required")
  endif()
  get_property(files GLOBAL PROPERTY kalivero_module_files)
  if("${file_name}${CMAKE_SHARED_MODULE_SUFFIX}" IN_LIST files)
    message(FATAL_ERROR "kalivero_module(${target}): ${file_name} is declared twice")
  endif()
  add_library(${target} MODULE ${module_SOURCES})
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
  file(RELATIVE_PATH folder ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  set_property(GLOBAL APPEND PROPERTY kalivero_modules ${target})
  set_property(GLOBAL APPEND PROPERTY kalivero_module_files
               ${file_name}${CMAKE_SHARED_MODULE_SUFFIX})
  set_property(GLOBAL APPEND PROPERTY kalivero_built_folders "${target}=${folder}")
  set_property(GLOBAL APPEND_STRING PROPERTY kalivero_man_files
    ".TP\n.I ${KALIVERO_MODULE_DIR}/${file_name}${CMAKE_SHARED_MODULE_SUFFIX}\n${module_MAN}\n")
  set_property(GLOBAL APPEND_STRING PROPERTY kalivero_man_files_fr
    ".TP\n.I ${KALIVERO_MODULE_DIR}/${file_name}${CMAKE_SHARED_MODULE_SUFFIX}\n${module_MAN_FR}\n")
endfunction()

# kalivero_module_library(TARGET SOURCES...): code of a module's kept in a
# static library, to be shared with the unit tests. It is built as the module
# is, without unwinding code, since the module lends no unwinder; and the
# hardening test checks it with the rest.
function(kalivero_module_library target)
  add_library(${target} STATIC ${ARGN})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE -fno-exceptions)
  file(RELATIVE_PATH folder ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  set_property(GLOBAL APPEND PROPERTY kalivero_built_folders "${target}=${folder}")
endfunction()

# kalivero_write_modules(COMMAND): once every module is declared, what the
# declarations drive: the modules' install, the command's dependencies on them,
# KALIVERO_MODULE_FILES and KALIVERO_MODULE_FILES_FR for the man pages, and,
# under generated/, modules.json for the tests (each module's file and the
# folder of every target built into one) and module_files.h, against which
# the entry's table is checked as it is compiled.
function(kalivero_write_modules command)
  get_property(modules GLOBAL PROPERTY kalivero_modules)
  get_property(files GLOBAL PROPERTY kalivero_module_files)
  get_property(folders GLOBAL PROPERTY kalivero_built_folders)
  get_property(man GLOBAL PROPERTY kalivero_man_files)
  get_property(man_fr GLOBAL PROPERTY kalivero_man_files_fr)
  add_dependencies(${command} ${modules})
  install(TARGETS ${modules} LIBRARY DESTINATION ${KALIVERO_MODULE_DIR})
  string(REGEX REPLACE "\n$" "" man "${man}")
  string(REGEX REPLACE "\n$" "" man_fr "${man_fr}")
  set(KALIVERO_MODULE_FILES "${man}" PARENT_SCOPE)
  set(KALIVERO_MODULE_FILES_FR "${man_fr}" PARENT_SCOPE)

  set(quoted)
  foreach(file IN LISTS files)
    list(APPEND quoted "\"${file}\"")
  endforeach()
  list(JOIN quoted ", " quoted)
  set(built)
  foreach(entry IN LISTS folders)
    string(REGEX REPLACE "=.*" "" target "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" folder "${entry}")
    list(APPEND built "\"${target}\": \"${folder}\"")
  endforeach()
  list(JOIN built ", " built)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/modules.json @ONLY CONTENT
"{\"module_dir\": \"${KALIVERO_MODULE_DIR}\",
 \"modules\": [${quoted}],
 \"folders\": {${built}}}
")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/module_files.h @ONLY CONTENT
"// Made by kalivero_write_modules (cmake/module.cmake): the file of every
// module the build declares, in the order declared.
#pragma once

#include <string_view>

constexpr std::string_view kModuleFiles[] = {${quoted}};
")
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
  get_property(modules GLOBAL PROPERTY kalivero_modules)
  foreach(module IN LISTS modules)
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
    DEPENDS ${modules} kalivero_desktop ${PROJECT_SOURCE_DIR}/cmake/runtime_exports.cmake
    VERBATIM)
  add_custom_target(${command}_module_imports DEPENDS ${script} ${list})
  add_dependencies(${command} ${command}_module_imports)
  target_link_libraries(${command} PRIVATE kalivero_desktop)
  target_link_options(${command} PRIVATE ${script} -Wl,--dynamic-list=${list})
  set_property(TARGET ${command} APPEND PROPERTY LINK_DEPENDS ${script} ${list})
endfunction()
