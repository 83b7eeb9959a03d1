# Installation and the Debian package. `make install` (PREFIX, DESTDIR) puts the programs in
# bin/, their manual pages in share/man/man1/ and the sample board in share/quin/; `make deb`
# builds quin_VERSION_ARCH.deb with CPack, depending on lrzsz for the transfer driver.
include(GNUInstallDirs)

foreach(program quin qntsetup quin-mkcfg dsz quin-console)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(EXISTS ${PROJECT_SOURCE_DIR}/docs/man/${program}.1)
      install(FILES ${PROJECT_SOURCE_DIR}/docs/man/${program}.1
              DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endif()
endforeach()

file(GLOB quin_sample_files ${PROJECT_SOURCE_DIR}/samples/*)
install(FILES ${quin_sample_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/quin)

set(CPACK_PACKAGE_NAME quin)
set(CPACK_PACKAGE_VERSION 3.04)
set(CPACK_PACKAGE_CONTACT "The quin door's sysop <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS menu door and its setup program")
set(CPACK_PACKAGE_DESCRIPTION
    "A menu door for bulletin-board systems: partitions that show texts, download files through\n lrzsz, or leave with an errorlevel; with its setup program.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lrzsz")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
include(CPack)
