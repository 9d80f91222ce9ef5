# Cross build for 64-bit ARM Linux (Debian arm64, Raspberry Pi OS 64-bit).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KALIVERO_CROSS_TRIPLE aarch64-linux-gnu)
set(KALIVERO_CROSS_EMULATOR qemu-aarch64-static)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
