# SPDX-License-Identifier: MIT
# Installing and packaging omfpeek: the program, its compressed manual page
# and its documents, and CPack settings for a Debian package and a tar.gz
# archive, or, for Windows, a .zip archive.
#
#   cmake --install BUILD --prefix DIR    DIR/bin/omfpeek, DIR/share/man/man1/omfpeek.1.gz,
#                                         DIR/share/doc/omfpeek/{LICENSE,CHANGELOG.md}
#   cd BUILD && cpack                     omfpeek_VERSION_ARCH.deb, omfpeek-VERSION-Linux.tar.gz
#
#   Windows:                              DIR/omfpeek.exe, DIR/omfpeek.txt (the manual
#                                         page as text), DIR/{README.md,LICENSE,CHANGELOG.md}
#   cd BUILD && cpack                     omfpeek-VERSION-win64.zip
#
# The Debian package carries the documents as Debian has them instead:
# /usr/share/doc/omfpeek/copyright (the machine-readable format) and
# changelog.gz (CHANGELOG.md in Debian's changelog format).  The archive
# holds what `cmake --install` installs.  cmake/check-packages.sh builds both
# packages and checks what they hold.

include(GNUInstallDirs)

# Who answers for the packages: the Maintainer field of the Debian package
# and the signature of its changelog entries.  Packagers set their own.
set(OMFPEEK_MAINTAINER "The omfpeek developers <omfpeek@example.org>"
    CACHE STRING "Maintainer of the omfpeek packages: Name <address>")
if(NOT OMFPEEK_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "OMFPEEK_MAINTAINER must read \"Name <address>\", not \"${OMFPEEK_MAINTAINER}\"")
endif()

set(OMFPEEK_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/omfpeek")
set(OMFPEEK_PACKAGE_FILES "${CMAKE_BINARY_DIR}/package-files")

if(WIN32)
  # The program stands at the top of its folder, beside its manual page as
  # plain text (no man on Windows), with the line ends of Windows: formatted
  # by groff on the build machine.
  find_program(OMFPEEK_GROFF groff REQUIRED)
  set(OMFPEEK_MANUAL_TEXT "${CMAKE_BINARY_DIR}/omfpeek.txt")
  add_custom_command(
    OUTPUT "${OMFPEEK_MANUAL_TEXT}"
    COMMAND ${CMAKE_COMMAND} -DGROFF=${OMFPEEK_GROFF} -DPAGE=${PROJECT_SOURCE_DIR}/omfpeek.1
            -DTEXT=${OMFPEEK_MANUAL_TEXT} -P ${PROJECT_SOURCE_DIR}/cmake/manual-text.cmake
    DEPENDS "${PROJECT_SOURCE_DIR}/omfpeek.1" "${PROJECT_SOURCE_DIR}/cmake/manual-text.cmake"
    COMMENT "The manual page as text")
  add_custom_target(omfpeek_manual_text ALL DEPENDS "${OMFPEEK_MANUAL_TEXT}")
  install(TARGETS omfpeek RUNTIME DESTINATION . COMPONENT Runtime)
  install(FILES "${OMFPEEK_MANUAL_TEXT}" "${PROJECT_SOURCE_DIR}/README.md" DESTINATION .
          COMPONENT Runtime)
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
          DESTINATION . COMPONENT Documents)
else()
  # ---- the files made for installing: compressed as Debian compresses them
  # (gzip -9n: best compression, no name or time stamp inside) ----
  find_program(OMFPEEK_GZIP gzip)
  if(NOT OMFPEEK_GZIP)
    message(FATAL_ERROR "gzip not found: it compresses the manual page and the changelog")
  endif()
  # The date of the unreleased changelog entry: SOURCE_DATE_EPOCH when set, so
  # that a build can be repeated byte for byte.
  string(TIMESTAMP OMFPEEK_BUILD_DATE "%Y-%m-%d" UTC)
  add_custom_command(
    OUTPUT "${OMFPEEK_PACKAGE_FILES}/omfpeek.1.gz"
    COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_SOURCE_DIR}/omfpeek.1" "${OMFPEEK_PACKAGE_FILES}/omfpeek.1"
    COMMAND ${OMFPEEK_GZIP} -9nf "${OMFPEEK_PACKAGE_FILES}/omfpeek.1"
    DEPENDS "${PROJECT_SOURCE_DIR}/omfpeek.1"
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_command(
    OUTPUT "${OMFPEEK_PACKAGE_FILES}/changelog.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${OMFPEEK_PACKAGE_FILES}"
    COMMAND ${CMAKE_COMMAND} "-DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md"
            "-DOUTPUT=${OMFPEEK_PACKAGE_FILES}/changelog" -DPACKAGE=omfpeek
            "-DVERSION=${PROJECT_VERSION}" "-DMAINTAINER=${OMFPEEK_MAINTAINER}"
            "-DTODAY=${OMFPEEK_BUILD_DATE}" -P "${PROJECT_SOURCE_DIR}/cmake/debian-changelog.cmake"
    COMMAND ${OMFPEEK_GZIP} -9nf "${OMFPEEK_PACKAGE_FILES}/changelog"
    DEPENDS "${PROJECT_SOURCE_DIR}/CHANGELOG.md" "${PROJECT_SOURCE_DIR}/cmake/debian-changelog.cmake"
    COMMENT "Writing the Debian changelog"
    VERBATIM)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/copyright.in" "${OMFPEEK_PACKAGE_FILES}/copyright" @ONLY)
  add_custom_target(omfpeek_package_files ALL
    DEPENDS "${OMFPEEK_PACKAGE_FILES}/omfpeek.1.gz" "${OMFPEEK_PACKAGE_FILES}/changelog.gz")

  # ---- what is installed, by component ----
  # Runtime: the program and its manual page; Documents: the licence and the
  # changelog as they are in the source; DebianDocuments: the same in Debian's
  # form, installed only into the Debian package.
  install(TARGETS omfpeek RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Runtime)
  install(FILES "${OMFPEEK_PACKAGE_FILES}/omfpeek.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1"
          COMPONENT Runtime)
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_SOURCE_DIR}/CHANGELOG.md"
          DESTINATION "${OMFPEEK_DOC_DIR}" COMPONENT Documents)
  install(FILES "${OMFPEEK_PACKAGE_FILES}/copyright" "${OMFPEEK_PACKAGE_FILES}/changelog.gz"
          DESTINATION "${OMFPEEK_DOC_DIR}" COMPONENT DebianDocuments EXCLUDE_FROM_ALL)
  install(FILES "${PROJECT_SOURCE_DIR}/cmake/lintian-overrides"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides" RENAME omfpeek
          COMPONENT DebianDocuments EXCLUDE_FROM_ALL)
endif()

# ---- the packages ----
set(CPACK_PACKAGE_NAME "omfpeek")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The omfpeek developers")
set(CPACK_PACKAGE_CONTACT "${OMFPEEK_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "dumper for 16- and 32-bit OMF object modules and libraries (.OBJ, .LIB)")
# Debian shows these lines as they are: none may pass 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "omfpeek lists the records of OMF object files and libraries, the symbols\n\
each module defines and uses, and the true in-memory size of each module.\n\
It reads the 16-bit files of the Intel, Microsoft and Borland DOS tool\n\
chains (MASM, TASM, Microsoft C, Borland C++, NASM -f obj) with the flags\n\
and output of the classic DOS dumper, and with --modern the 32-bit records,\n\
COMDATs and other later records of Open Watcom, Digital Mars, MASM 6 and\n\
Borland C++ for Win32. Its reports also come as JSON Lines; --disassemble\n\
shows the code of each module with every fix-up by name (Zydis).")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR "ZIP")
  # The strip of the build machine does not know Windows binaries; the
  # release build has no symbols to strip.
  set(CPACK_STRIP_FILES OFF)
else()
  set(CPACK_GENERATOR "DEB;TGZ")
endif()
# One package of the listed components each; cmake/package-config.cmake
# picks the components by generator.
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/package-config.cmake")
set(CPACK_OMFPEEK_BINARY_DIR "${CMAKE_BINARY_DIR}")

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OMFPEEK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The library dependencies (the C library, and Zydis for --disassemble when the
# build has it: the C++ runtime is linked in) come from dpkg-shlibdeps where it
# is installed, and are written out otherwise.
find_program(OMFPEEK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(OMFPEEK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(OMFPEEK_HAVE_ZYDIS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libzydis4.0")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()

# The archive unpacks into one folder, omfpeek-VERSION-Linux/, holding bin/
# and share/; the Debian package installs under /usr.
include(CPack)
