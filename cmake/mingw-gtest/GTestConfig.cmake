# GoogleTest for the MinGW build, compiled from Debian's googletest source
# package with the cross compiler (Debian ships no Windows build of it).
if(NOT TARGET GTest::gtest)
  set(FERNIX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${FERNIX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
foreach(_fernix_gtest gtest gtest_main gmock gmock_main)
  if(TARGET ${_fernix_gtest} AND NOT TARGET GTest::${_fernix_gtest})
    add_library(GTest::${_fernix_gtest} ALIAS ${_fernix_gtest})
  endif()
endforeach()
set(GTest_FOUND TRUE)
