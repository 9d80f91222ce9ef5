# Shared part of the Linux cross builds with Debian's cross toolchains
# (crossbuild-essential-ARCH) and multiarch libraries (libFOO-dev:ARCH).
# The including file sets KALIVERO_CROSS_TRIPLE, KALIVERO_CROSS_EMULATOR and
# CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${KALIVERO_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KALIVERO_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KALIVERO_CROSS_TRIPLE})

# Multiarch puts the target's libraries beside the build machine's, under /:
# no sysroot; the target's directory is found through CMAKE_LIBRARY_ARCHITECTURE.
# Programs (wayland-scanner and the like) are the build machine's own.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Debian ships no cross pkg-config wrapper by default: read the target's .pc
# files, and the architecture-independent ones (protocol XML and the like).
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${KALIVERO_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig")

# plasma-wayland-protocols is not multiarch: its CMake file lives in the build
# machine's library directory, and the XML it names serves every target.
if(NOT DEFINED PlasmaWaylandProtocols_DIR)
  execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH
                  OUTPUT_VARIABLE KALIVERO_BUILD_MULTIARCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
  set(PlasmaWaylandProtocols_DIR /usr/lib/${KALIVERO_BUILD_MULTIARCH}/cmake/PlasmaWaylandProtocols)
endif()

# Tests run under user-mode emulation, named rather than found, so that the
# tests can say it is missing (binfmt may not be registered here: never rely on
# running the binary directly). No -L: the multiarch C library is the one users
# have, unlike the cross toolchain's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${KALIVERO_CROSS_EMULATOR})
