# FERNIX_SANITIZE=address,undefined builds everything instrumented, with no
# recovery: the first finding stops the process and fails the test.
if(FERNIX_SANITIZE)
  add_compile_options(-fsanitize=${FERNIX_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${FERNIX_SANITIZE})
endif()
