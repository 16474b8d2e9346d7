# Installing and packaging omfpeek: the manual page beside the binary, and
# CPack settings for a Debian package and a tar.gz archive.
#
#   cmake --install BUILD --prefix DIR    DIR/bin/omfpeek, DIR/share/man/man1/omfpeek.1
#   cd BUILD && cpack                     omfpeek_VERSION_ARCH.deb, omfpeek-VERSION-Linux.tar.gz
#
# cmake/check-packages.sh builds both packages and checks what they hold.

include(GNUInstallDirs)

install(FILES "${PROJECT_SOURCE_DIR}/omfpeek.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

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
the symbols each module defines and uses, and the true in-memory size of each module;\n\
--disassemble shows their code with every fix-up by name (Zydis).")
set(CPACK_STRIP_FILES ON)

set(CPACK_GENERATOR "DEB;TGZ")

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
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
