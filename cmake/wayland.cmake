# The Wayland back ends: libwayland-client, and client code that wayland-scanner
# generates at build time from the protocol XML the distribution ships.
enable_language(C)

pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(kalivero_scanner wayland-scanner wayland_scanner)
find_program(KALIVERO_WAYLAND_SCANNER NAMES wayland-scanner HINTS ${kalivero_scanner} REQUIRED)

# Each protocol file may be pointed at by its cache variable; otherwise it is
# looked for where the distributions put it.
pkg_get_variable(kalivero_wayland_protocols wayland-protocols pkgdatadir)
find_file(KALIVERO_XDG_OUTPUT_XML xdg-output-unstable-v1.xml
  HINTS ${kalivero_wayland_protocols}/unstable/xdg-output
  PATHS /usr/share/wayland-protocols/unstable/xdg-output REQUIRED)

# wlr-protocols has a pkg-config file on most distributions; Debian 12 ships the
# XML only inside the Rust crate's sources.
pkg_get_variable(kalivero_wlr_protocols wlr-protocols pkgdatadir)
file(GLOB kalivero_cargo_wlr /usr/share/cargo/registry/wayland-protocols-*/wlr-protocols/unstable)
find_file(KALIVERO_WLR_OUTPUT_MANAGEMENT_XML wlr-output-management-unstable-v1.xml
  HINTS ${kalivero_wlr_protocols}/unstable
  PATHS ${kalivero_cargo_wlr} REQUIRED)

# KDE's XML: KWin 6.7 announces its devices only through the output device
# registry, which plasma-wayland-protocols has from 1.23 on (Debian 12 ships
# 1.10). Where the build machine's package is older, Debian testing's is
# fetched by apt and unpacked into the build dir (scripts/fetch_plasma_protocols.sh),
# once per build dir.
find_package(PlasmaWaylandProtocols QUIET)
find_path(KALIVERO_PLASMA_PROTOCOLS_DIR kde-output-device-v2.xml
  HINTS ${PLASMA_WAYLAND_PROTOCOLS_DIR}
  PATHS /usr/share/plasma-wayland-protocols
  DOC "Directory of the plasma-wayland-protocols XML")
function(kalivero_has_registry dir found)
  set(${found} FALSE PARENT_SCOPE)
  if(EXISTS ${dir}/kde-output-device-v2.xml)
    file(STRINGS ${dir}/kde-output-device-v2.xml registry
         REGEX "interface name=\"kde_output_device_registry_v2\"")
    if(registry)
      set(${found} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()
set(kalivero_plasma_dir ${KALIVERO_PLASMA_PROTOCOLS_DIR})
kalivero_has_registry("${kalivero_plasma_dir}" kalivero_registry)
if(NOT kalivero_registry)
  set(kalivero_fetched ${CMAKE_BINARY_DIR}/plasma-wayland-protocols)
  set(kalivero_plasma_dir ${kalivero_fetched}/root/usr/share/plasma-wayland-protocols)
  kalivero_has_registry(${kalivero_plasma_dir} kalivero_registry)
  if(NOT kalivero_registry)
    message(STATUS "plasma-wayland-protocols here has no output device registry: "
                   "fetching Debian testing's into ${kalivero_fetched}")
    execute_process(
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch_plasma_protocols.sh ${kalivero_fetched}
      RESULT_VARIABLE kalivero_fetch_result OUTPUT_QUIET ERROR_VARIABLE kalivero_fetch_log)
    kalivero_has_registry(${kalivero_plasma_dir} kalivero_registry)
    if(NOT kalivero_fetch_result EQUAL 0 OR NOT kalivero_registry)
      message(FATAL_ERROR "${kalivero_fetch_log}"
                          "no plasma-wayland-protocols with the output device registry "
                          "(1.23 or later): install it, or name its XML folder in "
                          "KALIVERO_PLASMA_PROTOCOLS_DIR")
    endif()
  endif()
endif()
set(KALIVERO_KDE_OUTPUT_DEVICE_XML ${kalivero_plasma_dir}/kde-output-device-v2.xml)
set(KALIVERO_KDE_OUTPUT_MANAGEMENT_XML ${kalivero_plasma_dir}/kde-output-management-v2.xml)
set(KALIVERO_KDE_OUTPUT_ORDER_XML ${kalivero_plasma_dir}/kde-output-order-v1.xml)

# kalivero_wayland_protocol(XML BASENAME): its client header and glue code.
set(kalivero_protocol_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/wayland)
set(kalivero_protocol_sources)
function(kalivero_wayland_protocol xml base)
  set(header ${kalivero_protocol_dir}/${base}-client-protocol.h)
  set(code ${kalivero_protocol_dir}/${base}-protocol.c)
  add_custom_command(OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${kalivero_protocol_dir}
    COMMAND ${KALIVERO_WAYLAND_SCANNER} client-header ${xml} ${header}
    DEPENDS ${xml} VERBATIM)
  add_custom_command(OUTPUT ${code}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${kalivero_protocol_dir}
    COMMAND ${KALIVERO_WAYLAND_SCANNER} private-code ${xml} ${code}
    DEPENDS ${xml} VERBATIM)
  set(kalivero_protocol_sources ${kalivero_protocol_sources} ${header} ${code} PARENT_SCOPE)
endfunction()

kalivero_wayland_protocol(${KALIVERO_XDG_OUTPUT_XML} xdg-output-unstable-v1)
kalivero_wayland_protocol(${KALIVERO_WLR_OUTPUT_MANAGEMENT_XML} wlr-output-management-unstable-v1)
kalivero_wayland_protocol(${KALIVERO_KDE_OUTPUT_DEVICE_XML} kde-output-device-v2)
kalivero_wayland_protocol(${KALIVERO_KDE_OUTPUT_MANAGEMENT_XML} kde-output-management-v2)
kalivero_wayland_protocol(${KALIVERO_KDE_OUTPUT_ORDER_XML} kde-output-order-v1)

# A module of its own, loaded only in a Wayland session: elsewhere, and on the
# usage path, libwayland-client is not even loaded. It exports its entry alone.
kalivero_module(kalivero_wayland kalivero-wayland
  MAN [[the Wayland back ends, loaded only in a Wayland session; without it, or without
libwayland-client, a Wayland session is refused (code \-1).]]
  MAN_FR [[le module des bureaux Wayland, charg\('e seulement dans une session Wayland\ ;
sans lui, ou sans libwayland-client, une session Wayland est refus\('ee (code \-1).]]
  SOURCES
  ${kalivero_protocol_sources}
  src/platform/wayland/session.cpp
  src/platform/wayland/find_session.cpp
  src/platform/runtime_dir.cpp
  src/platform/wayland/change_on_wayland.cpp
  src/platform/wayland/wlroots.cpp
  src/platform/wayland/kde.cpp)
target_include_directories(kalivero_wayland PRIVATE ${kalivero_protocol_dir})
# A listener table names its events up to the version bound, by designated
# initializers; the later ones stay null on purpose, which GCC (and clang 18)
# would warn of as missing.
target_compile_options(kalivero_wayland PRIVATE
                       $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
target_link_libraries(kalivero_wayland PRIVATE PkgConfig::WAYLAND_CLIENT)
