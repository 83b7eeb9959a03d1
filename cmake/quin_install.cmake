# Installation and the Debian package. `make install` (PREFIX, DESTDIR) puts the programs in
# bin/, their manual pages (compressed) in share/man/man1/ and the sample board in share/quin/;
# `make deb` builds quin_VERSION_ARCH.deb with CPack, depending on lrzsz for the transfer driver,
# with the Debian changelog and copyright file from packaging/. The maintainer, the copyright
# holder and the licence there are placeholders a packager replaces (docs/door.md).
include(GNUInstallDirs)

find_program(QUIN_GZIP gzip REQUIRED)
set(quin_manual_pages)
foreach(program quin qntsetup quin-mkcfg dsz quin-console)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # Every program has its manual page (the install test checks them with man --warnings),
    # installed compressed as Debian wants them; -n keeps the file the same from build to build.
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${QUIN_GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/man/${program}.1 > ${page}
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${program}.1
      VERBATIM)
    list(APPEND quin_manual_pages ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
add_custom_target(quin_manual_pages ALL DEPENDS ${quin_manual_pages})

file(GLOB quin_sample_files ${PROJECT_SOURCE_DIR}/samples/*)
install(FILES ${quin_sample_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/quin)

# The package's own documents: the copyright file as it stands, the changelog compressed (a
# native package's changelog.gz).
set(quin_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${quin_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND ${QUIN_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${quin_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(quin_changelog ALL DEPENDS ${quin_changelog})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${quin_changelog}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quin)

set(CPACK_PACKAGE_NAME quin)
set(CPACK_PACKAGE_VERSION 3.04)
# A placeholder on a reserved domain: a packager names the real maintainer here.
set(CPACK_PACKAGE_CONTACT "The quin door's maintainer <quin-maintainer@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BBS menu door and its setup program")
set(CPACK_PACKAGE_DESCRIPTION
    "A menu door for bulletin-board systems: partitions that show texts,\n download files through lrzsz, or leave with an errorlevel; with its setup\n program.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lrzsz")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
include(CPack)
