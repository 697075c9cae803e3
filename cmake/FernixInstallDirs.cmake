# Which directories an install creates, so that uninstall removes just those
# (when left empty) and never one that was there before. Before the first
# install rule runs, the directories the destinations below need (the
# prefix, its parents, everything between it and each destination) are
# looked at; after the last, those of them that exist now go to
# install_directories.txt beside install_manifest.txt
# (cmake/FernixUninstall.cmake reads both).
#   fernix_install_directories_begin()   before any install()
#   fernix_install_directories_end()     after every install()
set(FERNIX_INSTALL_DIRECTORIES_FILE ${PROJECT_BINARY_DIR}/install_directories.txt)

function(fernix_install_directories_begin)
  set(destinations ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_INCLUDEDIR} ${CMAKE_INSTALL_LIBDIR}/cmake/fernix
    ${CMAKE_INSTALL_LIBDIR}/pkgconfig lib/cli/fernix ${CMAKE_INSTALL_DATADIR}/java ${CMAKE_INSTALL_DATADIR}/doc/fernix
    ${CMAKE_INSTALL_MANDIR}/man1 licenses)
  install(CODE "
    set(fernix_absent \"\")
    set(fernix_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    foreach(fernix_destination IN ITEMS ${destinations})
      set(fernix_dir \"\${fernix_root}/\${fernix_destination}\")
      while(NOT fernix_dir STREQUAL fernix_root AND NOT IS_DIRECTORY \"\${fernix_dir}\")
        list(APPEND fernix_absent \"\${fernix_dir}\")
        get_filename_component(fernix_dir \"\${fernix_dir}\" DIRECTORY)
      endwhile()
    endforeach()
    set(fernix_dir \"\${fernix_root}\")
    while(NOT IS_DIRECTORY \"\${fernix_dir}\")
      list(APPEND fernix_absent \"\${fernix_dir}\")
      get_filename_component(fernix_dir \"\${fernix_dir}\" DIRECTORY)
    endwhile()
    set(FERNIX_DIRECTORIES_ABSENT \"\${fernix_absent}\")")
endfunction()

function(fernix_install_directories_end)
  install(CODE "
    set(fernix_created \"\")
    foreach(fernix_dir IN LISTS FERNIX_DIRECTORIES_ABSENT)
      if(IS_DIRECTORY \"\${fernix_dir}\")
        list(APPEND fernix_created \"\${fernix_dir}\")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES fernix_created)
    string(REPLACE \";\" \"\\n\" fernix_created \"\${fernix_created}\")
    file(WRITE \"${FERNIX_INSTALL_DIRECTORIES_FILE}\" \"\${fernix_created}\\n\")")
endfunction()
