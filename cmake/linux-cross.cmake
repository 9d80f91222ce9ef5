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
# machine's library directory, and its version file refuses 32-bit builds. Its
# XML serves every target: name the directory instead of finding the package.
set(PLASMA_WAYLAND_PROTOCOLS_DIR /usr/share/plasma-wayland-protocols
    CACHE PATH "Directory of the plasma-wayland-protocols XML")

# Tests run under user-mode emulation, named rather than found, so that the
# tests can say it is missing (binfmt may not be registered here: never rely on
# running the binary directly). No -L: the multiarch C library is the one users
# have, unlike the cross toolchain's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${KALIVERO_CROSS_EMULATOR})
