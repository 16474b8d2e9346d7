# Installing and packaging omfpeek: the manual page beside the binary, and
# CPack settings for a Debian package and a tar.gz archive, or, for Windows,
# a .zip archive.
#
#   cmake --install BUILD --prefix DIR    DIR/bin/omfpeek, DIR/share/man/man1/omfpeek.1
#   cd BUILD && cpack                     omfpeek_VERSION_ARCH.deb, omfpeek-VERSION-Linux.tar.gz
#
#   Windows:                              DIR/omfpeek.exe, DIR/omfpeek.txt (the manual
#                                         page as text), DIR/README.md
#   cd BUILD && cpack                     omfpeek-VERSION-win64.zip
#
# cmake/check-packages.sh builds the packages and checks what they hold.

include(GNUInstallDirs)

if(WIN32)
  # The manual page as plain text (no man on Windows), with the line ends of
  # Windows: formatted by groff on the build machine.
  find_program(OMFPEEK_GROFF groff REQUIRED)
  set(OMFPEEK_MANUAL_TEXT "${CMAKE_BINARY_DIR}/omfpeek.txt")
  add_custom_command(
    OUTPUT "${OMFPEEK_MANUAL_TEXT}"
    COMMAND ${CMAKE_COMMAND} -DGROFF=${OMFPEEK_GROFF} -DPAGE=${PROJECT_SOURCE_DIR}/omfpeek.1
            -DTEXT=${OMFPEEK_MANUAL_TEXT} -P ${PROJECT_SOURCE_DIR}/cmake/manual-text.cmake
    DEPENDS "${PROJECT_SOURCE_DIR}/omfpeek.1" "${PROJECT_SOURCE_DIR}/cmake/manual-text.cmake"
    COMMENT "The manual page as text")
  add_custom_target(omfpeek_manual_text ALL DEPENDS "${OMFPEEK_MANUAL_TEXT}")
  install(FILES "${OMFPEEK_MANUAL_TEXT}" "${PROJECT_SOURCE_DIR}/README.md" DESTINATION .)
else()
  install(FILES "${PROJECT_SOURCE_DIR}/omfpeek.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()

set(CPACK_PACKAGE_NAME "omfpeek")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "omfpeek developers")
# The Maintainer field of the Debian package; packagers set their own.
set(OMFPEEK_MAINTAINER "omfpeek developers <omfpeek-devel@example.org>"
    CACHE STRING "Maintainer of the omfpeek packages: Name <address>")
set(CPACK_PACKAGE_CONTACT "${OMFPEEK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "dumper for 16-bit OMF object modules and libraries (.OBJ, .LIB)")
set(CPACK_PACKAGE_DESCRIPTION
    "omfpeek lists the records of OMF object files and libraries of the Intel, Microsoft and\n\
Borland DOS tool chains (MASM, TASM, Microsoft C, Borland C++, Open Watcom, NASM -f obj),\n\
the symbols each module defines and uses, and the true in-memory size of each module.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR "ZIP")
  # The strip of the build machine does not know Windows binaries; the
  # release build has no symbols to strip.
  set(CPACK_STRIP_FILES OFF)
else()
  set(CPACK_GENERATOR "DEB;TGZ")
endif()

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The library dependencies (the C library: the C++ runtime is linked in) come from
# dpkg-shlibdeps where it is installed, and are written out otherwise.
find_program(OMFPEEK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(OMFPEEK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()

# The archive unpacks into one folder, omfpeek-VERSION-Linux/, holding bin/
# and share/; the Debian package installs under /usr.
include(CPack)
