# What the Linux install puts down and the .deb carries, in the shape Debian's
# policy asks for: man pages and changelog compressed with gzip -9n (best
# compression, no name or time inside), and a machine-readable copyright file.
find_program(KALIVERO_GZIP gzip REQUIRED)

# kalivero_gzip(SOURCE DESTINATION): installs SOURCE compressed as its name.gz.
function(kalivero_gzip source destination)
  get_filename_component(name ${source} NAME)
  file(RELATIVE_PATH relative ${PROJECT_BINARY_DIR} ${source})
  if(relative MATCHES "^\\.\\./")
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
  endif()
  set(compressed ${PROJECT_BINARY_DIR}/compressed/${relative}.gz)
  get_filename_component(directory ${compressed} DIRECTORY)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
    COMMAND ${KALIVERO_GZIP} -9n -c ${source} > ${compressed}
    DEPENDS ${source} VERBATIM)
  string(MAKE_C_IDENTIFIER "gzip_${relative}" target)
  add_custom_target(${target} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${destination})
endfunction()

foreach(language "" fr/)
  configure_file(man/${language}kalivero.1.in generated/man/${language}kalivero.1 @ONLY)
  kalivero_gzip(${PROJECT_BINARY_DIR}/generated/man/${language}kalivero.1
                ${CMAKE_INSTALL_MANDIR}/${language}man1)
endforeach()
kalivero_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${CMAKE_INSTALL_DOCDIR})

# The copyright file quotes LICENSE, the one copy of the licence's text.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^MIT License\n\n" "" licence "${licence}")
string(REGEX REPLACE "\n+$" "" licence "${licence}")
string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REGEX REPLACE "\n" "\n " KALIVERO_LICENCE_TEXT " ${licence}")
configure_file(packaging/copyright.in generated/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
install(FILES ${PROJECT_BINARY_DIR}/generated/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Below CPACK_PACKAGE_DESCRIPTION_SUMMARY; Debian wants lines under 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "kalivero switches the screen's display mode (width, height, colour depth
and refresh rate) from the command line, filling in defaults for what is
not given. On Linux it changes the primary output of the X server through
RandR, or of a Wayland compositor: wlroots (sway), KDE Plasma and GNOME.")

# A portable binary is for copying around, not for a distribution: no .deb of it.
if(KALIVERO_STATIC_XCB)
  file(APPEND ${CPACK_PROJECT_CONFIG_FILE}
       "message(FATAL_ERROR \"KALIVERO_STATIC_XCB is on: the .deb links XCB as Debian ships it\")\n")
endif()
