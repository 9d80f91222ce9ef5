# Cross build for 32-bit ARM Linux with hardware floating point (Debian armhf,
# Raspberry Pi OS 32-bit).
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(KALIVERO_CROSS_TRIPLE arm-linux-gnueabihf)
set(KALIVERO_CROSS_EMULATOR qemu-arm-static)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
# GCC notes every argument whose passing changed in GCC 7.1; all code here is
# built by one newer GCC, so the notes say nothing.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
