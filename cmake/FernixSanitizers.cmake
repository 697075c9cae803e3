# FERNIX_SANITIZE=address,undefined (or thread) builds everything
# instrumented, with no recovery: the first finding stops the process and
# fails the test. ThreadSanitizer sees only what is built here: OpenSSL from
# the system is not instrumented (see .ci/tsan.supp).
if(FERNIX_SANITIZE)
  add_compile_options(-fsanitize=${FERNIX_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${FERNIX_SANITIZE})
endif()

# FERNIX_FUZZ=ON builds the libFuzzer targets of tests/fuzz (clang only):
# every piece of the library carries libFuzzer's coverage hooks, and only
# the fuzz programs link libFuzzer's main.
if(FERNIX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "FERNIX_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
