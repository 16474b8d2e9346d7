# SPDX-License-Identifier: MIT
# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE): the
# components that go into it.  Both hold the program and its manual page;
# the Debian package its copyright file and Debian's changelog, the archive
# the licence and the changelog as the source has them.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(documents DebianDocuments)
else()
  set(documents Documents)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CPACK_OMFPEEK_BINARY_DIR};omfpeek;Runtime;/"
    "${CPACK_OMFPEEK_BINARY_DIR};omfpeek;${documents};/")
