# Read by ctest after the test programs' discovered tests; labels them:
# - "threaded": every test whose name says it runs threads (Thread,
#   Concurrent) or signals from a timer (IntervalTimer), so that the
#   ThreadSanitizer run (make test-tsan) picks them by `ctest -L threaded`
#   and a new one joins it by its name alone;
# - "forks_beside_server": the tests that fork while a development server's
#   thread may be inside the allocator. GCC 12's ASan allocator is not safe
#   across fork (the child can wait for ever on its lock), so make test-asan
#   runs these, and only these, once more when they fail.
set(fernix_forks_beside_server
  ClientFilesTest.TrustsNoServerThroughACaPemThatIsThereButCannotBeRead
  ConnectionReuseTest.StartsAForkedChildWithoutTheParentsSessions)
get_cmake_property(fernix_variables VARIABLES)
foreach(fernix_variable IN LISTS fernix_variables)
  if(fernix_variable MATCHES "_TESTS$")
    foreach(fernix_test IN LISTS ${fernix_variable})
      set(fernix_labels "")
      if(fernix_test MATCHES "Thread|Concurrent|IntervalTimer")
        list(APPEND fernix_labels threaded)
      endif()
      # list(FIND), not IN_LIST: ctest reads this file without the policy.
      list(FIND fernix_forks_beside_server "${fernix_test}" fernix_at)
      if(NOT fernix_at EQUAL -1)
        list(APPEND fernix_labels forks_beside_server)
      endif()
      if(fernix_labels)
        set_tests_properties("${fernix_test}" PROPERTIES LABELS "${fernix_labels}")
      endif()
    endforeach()
  endif()
endforeach()
