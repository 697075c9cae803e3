# Read by ctest after the test programs' discovered tests: labels
# "threaded" every test whose name says it runs threads (Thread, Concurrent)
# or signals from a timer (IntervalTimer), so that the ThreadSanitizer run
# (.ci/run) picks them by `ctest -L threaded` and a new one joins it by its
# name alone.
get_cmake_property(fernix_variables VARIABLES)
foreach(fernix_variable IN LISTS fernix_variables)
  if(fernix_variable MATCHES "_TESTS$")
    foreach(fernix_test IN LISTS ${fernix_variable})
      if(fernix_test MATCHES "Thread|Concurrent|IntervalTimer")
        set_tests_properties("${fernix_test}" PROPERTIES LABELS threaded)
      endif()
    endforeach()
  endif()
endforeach()
