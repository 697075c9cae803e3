# Cross-build for 64-bit Windows (x64) with Debian's MinGW-w64 toolchain.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(FERNIX_MINGW_TRIPLE x86_64-w64-mingw32)
set(FERNIX_WINE_LOADER wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
