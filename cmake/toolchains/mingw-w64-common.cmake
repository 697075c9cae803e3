# What both Windows cross builds share: Debian's MinGW-w64 toolchain for
# FERNIX_MINGW_TRIPLE, whose posix-thread variant of the compilers gives
# std::thread and std::mutex. OPENSSL_ROOT_DIR names the static MinGW
# OpenSSL that scripts/build-openssl-mingw.sh builds; tests and programs run
# under FERNIX_WINE_LOADER.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${FERNIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FERNIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${FERNIX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FERNIX_MINGW_TRIPLE})
if(OPENSSL_ROOT_DIR)
  list(APPEND CMAKE_FIND_ROOT_PATH ${OPENSSL_ROOT_DIR})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# OpenSSL is linked into fernix.dll, so a host needs that one file only.
set(OPENSSL_USE_STATIC_LIBS TRUE)

# GoogleTest comes from Debian's source package, built with this compiler.
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/../mingw-gtest)

# Test programs run under Wine, both to list their tests and to run them;
# listing at test time keeps Wine out of the build.
find_program(FERNIX_WINE NAMES ${FERNIX_WINE_LOADER} PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(FERNIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FERNIX_WINE})
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# libgcc, libstdc++ and winpthread linked in, for the DLL and every program.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
