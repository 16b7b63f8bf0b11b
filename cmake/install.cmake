# What `cmake --install` puts in place, and the Debian package of it:
# the command, the library the host loads, its header and pkg-config file,
# and the manual pages.
include(GNUInstallDirs)

install(TARGETS qelba_cmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The web office's program, which qelba serve finds beside the command.
install(TARGETS qelba_serve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS qelba LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The desktop windows' module goes to LIBDIR/qelba only (window/gtk), where
# both the library and the command look for it: one copy in the package.
# The PDF reader's module, loaded when qelba verify reads a PDF back.
if(TARGET qelba_pdfread)
  install(TARGETS qelba_pdfread LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/qelba.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/qelba.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/man/qelba.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

# The pkg-config file finds the prefix from its own place, so the same file
# is right wherever the tree is installed (--prefix, DESTDIR, the package).
set(QELBA_PC_TO_PREFIX "..")
string(REPLACE "/" ";" _qelba_libdir_parts "${CMAKE_INSTALL_LIBDIR}")
foreach(_part IN LISTS _qelba_libdir_parts)
  string(APPEND QELBA_PC_TO_PREFIX "/..")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/qelba.pc.in ${PROJECT_BINARY_DIR}/qelba.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qelba.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qelba)
set(CPACK_PACKAGE_VENDOR "Employees' fund")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Loan statement printer of the employees' fund")
set(CPACK_PACKAGE_DESCRIPTION
    "libqelba, which a payroll application calls to print the statement of one employee loan, its C header and pkg-config file, and the qelba command.")
set(CPACK_PACKAGE_CONTACT "qelba maintainers <qelba@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries loaded on first use (print spooler, PostgreSQL client,
# spreadsheet writer) are not linked, so dpkg-shlibdeps does not see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcups2, libpq5, libxlsxwriter4")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
