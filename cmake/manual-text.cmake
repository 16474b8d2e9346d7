# SPDX-License-Identifier: MIT
# The manual page as plain text with CRLF line ends, for the Windows archive:
#   cmake -DGROFF=groff -DPAGE=omfpeek.1 -DTEXT=omfpeek.txt -P manual-text.cmake
# UTF-8 (the page shows code page 437 characters), no escape sequences, no
# overstriking: -P-c -P-b -P-u.
execute_process(
  COMMAND ${GROFF} -man -Tutf8 -P-c -P-b -P-u ${PAGE}
  OUTPUT_VARIABLE text
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR text STREQUAL "")
  message(FATAL_ERROR "groff could not format ${PAGE}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
