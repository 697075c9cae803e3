# Cross-build for 32-bit Windows (x86) with Debian's MinGW-w64 toolchain;
# the programs run under 32-bit Wine (wine32:i386, loader /usr/lib/wine/wine).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(FERNIX_MINGW_TRIPLE i686-w64-mingw32)
set(FERNIX_WINE_LOADER wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# 32-bit Windows callers keep the stack 4-byte aligned only, while i686 GCC
# assumes 16 at every function entry and would spill SSE registers with
# aligned moves to a misaligned frame. With this every function that needs
# more alignment realigns its own frame.
#
# MinGW-w64 gives x86 programs on msvcrt a 32-bit time_t unless
# __MINGW_USE_VC2005_COMPAT asks for the 64-bit one, as on x64: with 32 bits
# the clock stops in January 2038 and the log could name no day after it.
# Debian's winpthreads is built with the 32-bit one, so no code of ours may
# hand it a struct timespec (timed waits and locks, nanosleep, clock_gettime
# called directly); std::chrono and std::this_thread go through libstdc++,
# which is built against winpthreads alike.
set(CMAKE_C_FLAGS_INIT "-mincoming-stack-boundary=2 -D__MINGW_USE_VC2005_COMPAT")
set(CMAKE_CXX_FLAGS_INIT "-mincoming-stack-boundary=2 -D__MINGW_USE_VC2005_COMPAT")
