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

# kalivero_module(TARGET FILE_NAME SOURCES...): a back end in a module of its
# own, loaded by the command only on the path that needs it. It exports its
# entry alone and carries the few pieces of the C++ run time it uses, as the
# command does.
function(kalivero_module target file_name)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${file_name}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    # Beside the command, where it looks first.
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--as-needed
    -Wl,--gc-sections -static-libstdc++ -static-libgcc)
  if(NOT KALIVERO_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  target_link_libraries(${target} PRIVATE kalivero_desktop)
endfunction()
