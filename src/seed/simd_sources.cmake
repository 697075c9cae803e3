# The SIMD kernels: x86-64 and 32-bit x86, each file built with just the
# instructions its kernel needs, so the rest of the library runs on any CPU
# of the architecture. The dispatch calls a kernel only after CPUID shows
# the CPU has it. Other CPUs drop these files and keep the portable kernel.
set(FERNIX_SEED_DIR ${CMAKE_CURRENT_LIST_DIR})
set(FERNIX_SEED_SIMD_SOURCES
  ${FERNIX_SEED_DIR}/seed_kernel_aesni.cpp
  ${FERNIX_SEED_DIR}/seed_kernel_aesni_avx.cpp
  ${FERNIX_SEED_DIR}/seed_kernel_vaes.cpp
  ${FERNIX_SEED_DIR}/seed_kernel_gfni256.cpp
  ${FERNIX_SEED_DIR}/seed_kernel_gfni512.cpp)
set(FERNIX_SEED_WIDE_SOURCES
  ${FERNIX_SEED_DIR}/seed_kernel_aesni_avx.cpp
  ${FERNIX_SEED_DIR}/seed_kernel_vaes.cpp
  ${FERNIX_SEED_DIR}/seed_kernel_gfni256.cpp
  ${FERNIX_SEED_DIR}/seed_kernel_gfni512.cpp)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|x64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 8
   OR CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86|i[3-6]86|X86)$" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  if(MSVC)
    set_source_files_properties(${FERNIX_SEED_DIR}/seed_kernel_aesni_avx.cpp PROPERTIES
      COMPILE_OPTIONS "/arch:AVX")
    set_source_files_properties(${FERNIX_SEED_DIR}/seed_kernel_vaes.cpp
      ${FERNIX_SEED_DIR}/seed_kernel_gfni256.cpp PROPERTIES COMPILE_OPTIONS "/arch:AVX2")
    set_source_files_properties(${FERNIX_SEED_DIR}/seed_kernel_gfni512.cpp PROPERTIES
      COMPILE_OPTIONS "/arch:AVX512")
  else()
    # GCC leaves instruction scheduling before register allocation off on
    # x86; with many groups in flight it cuts spills (about 10% here).
    set(FERNIX_SEED_SIMD_TUNING "")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      set(FERNIX_SEED_SIMD_TUNING "-fschedule-insns;-fsched-pressure")
    endif()
    set_source_files_properties(${FERNIX_SEED_DIR}/seed_kernel_aesni.cpp PROPERTIES
      COMPILE_OPTIONS "-maes;-mssse3;-msse4.1;${FERNIX_SEED_SIMD_TUNING}")
    set_source_files_properties(${FERNIX_SEED_DIR}/seed_kernel_aesni_avx.cpp PROPERTIES
      COMPILE_OPTIONS "-mavx;-maes;${FERNIX_SEED_SIMD_TUNING}")
    set_source_files_properties(${FERNIX_SEED_DIR}/seed_kernel_vaes.cpp PROPERTIES
      COMPILE_OPTIONS "-mavx2;-mvaes;-maes;${FERNIX_SEED_SIMD_TUNING}")
    set_source_files_properties(${FERNIX_SEED_DIR}/seed_kernel_gfni256.cpp PROPERTIES
      COMPILE_OPTIONS "-mavx2;-mgfni;${FERNIX_SEED_SIMD_TUNING}")
    set_source_files_properties(${FERNIX_SEED_DIR}/seed_kernel_gfni512.cpp PROPERTIES
      COMPILE_OPTIONS "-mavx512f;-mavx512bw;-mavx512vl;-mgfni;${FERNIX_SEED_SIMD_TUNING}")
  endif()
  # 32-bit x86 leaves the AVX, VAES and GFNI kernels out: their batch sizes
  # are measured for the sixteen XMM/YMM (and 32 ZMM) registers of x86-64,
  # 32-bit code has eight, and no CPU here runs them in 32-bit mode to test
  # them. Such CPUs take the SSE build of the AES-NI kernel there.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(FERNIX_SEED_WIDE 1)
  else()
    set(FERNIX_SEED_WIDE 0)
    list(REMOVE_ITEM FERNIX_SOURCES ${FERNIX_SEED_WIDE_SOURCES})
  endif()
  set_source_files_properties(${FERNIX_SEED_DIR}/seed_dispatch.cpp PROPERTIES
    COMPILE_DEFINITIONS
    "FERNIX_SEED_X86_KERNELS=1;FERNIX_SEED_WIDE_KERNELS=${FERNIX_SEED_WIDE}")
else()
  list(REMOVE_ITEM FERNIX_SOURCES ${FERNIX_SEED_SIMD_SOURCES})
endif()
