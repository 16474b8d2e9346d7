# SPDX-License-Identifier: MIT
# Writes CHANGELOG.md in the format of a Debian changelog, for the Debian
# package (dpkg and lintian read /usr/share/doc/PACKAGE/changelog.gz so).
#
#   cmake -DINPUT=CHANGELOG.md -DOUTPUT=changelog -DPACKAGE=omfpeek
#         -DVERSION=1.13.0 -DMAINTAINER="Name <address>" -DTODAY=2026-12-26
#         -P cmake/debian-changelog.cmake
#
# Each "## VERSION - YYYY-MM-DD" section becomes an entry of that version;
# the "## Unreleased" section, when it has lines, an entry VERSION+unreleased
# of distribution UNRELEASED dated TODAY.  A "- " item becomes "  * ", its
# continuation lines and the section's other lines keep two more columns of
# indent; backquotes are dropped.  A line that would pass 80 columns stops
# the build: the file itself keeps its lines within 76.
cmake_minimum_required(VERSION 3.20)

foreach(name INPUT OUTPUT PACKAGE VERSION MAINTAINER TODAY)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "debian-changelog.cmake: -D${name}=... is missing")
  endif()
endforeach()

# "Fri, 25 Dec 2026 00:00:00 +0000" for 2026-12-25 (the day of the week by
# Zeller's congruence).
function(rfc2822_date iso out)
  if(NOT iso MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR "debian-changelog.cmake: '${iso}' is no date YYYY-MM-DD")
  endif()
  set(year ${CMAKE_MATCH_1})
  math(EXPR month "1${CMAKE_MATCH_2} - 100")
  math(EXPR day "1${CMAKE_MATCH_3} - 100")
  set(y ${year})
  set(m ${month})
  if(m LESS 3)
    math(EXPR m "${m} + 12")
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${day} + (13 * (${m} + 1)) / 5 + ${y} + ${y} / 4 - ${y} / 100 + ${y} / 400) % 7")
  # Zeller counts from Saturday.
  set(days Sat Sun Mon Tue Wed Thu Fri)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET days ${weekday} day_name)
  math(EXPR month_index "${month} - 1")
  list(GET months ${month_index} month_name)
  set(${out} "${day_name}, ${CMAKE_MATCH_3} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

file(READ "${INPUT}" content)
if(NOT content MATCHES "\n$")
  string(APPEND content "\n")
endif()
set(text "")
set(entry "")       # the lines of the entry being read
set(header "")      # its first line
set(trailer "")     # its last line

macro(finish_entry)
  if(NOT header STREQUAL "" AND NOT entry STREQUAL "")
    # Blank lines at the end of the entry go.
    string(REGEX REPLACE "\n+$" "\n" entry "${entry}")
    string(APPEND text "${header}\n\n${entry}\n${trailer}\n\n")
  endif()
  set(entry "")
  set(header "")
endmacro()

# Line by line, without CMake lists, which would take a ";" or "[" in the
# text for their own syntax.
while(NOT content STREQUAL "")
  string(FIND "${content}" "\n" end)
  string(SUBSTRING "${content}" 0 ${end} line)
  math(EXPR next "${end} + 1")
  string(SUBSTRING "${content}" ${next} -1 content)
  if(line MATCHES "^## Unreleased$")
    finish_entry()
    rfc2822_date("${TODAY}" date)
    set(header "${PACKAGE} (${VERSION}+unreleased) UNRELEASED; urgency=medium")
    set(trailer " -- ${MAINTAINER}  ${date}")
  elseif(line MATCHES "^## ([0-9][0-9.]*) - ([0-9-]+)$")
    set(release "${CMAKE_MATCH_1}")
    set(release_date "${CMAKE_MATCH_2}")
    finish_entry()
    rfc2822_date("${release_date}" date)
    set(header "${PACKAGE} (${release}) unstable; urgency=medium")
    set(trailer " -- ${MAINTAINER}  ${date}")
  elseif(line MATCHES "^#")
    # The title, or a heading of no release.
    finish_entry()
  elseif(NOT header STREQUAL "")
    string(REPLACE "`" "" line "${line}")
    if(line MATCHES "^- (.*)")
      set(line "  * ${CMAKE_MATCH_1}")
    elseif(NOT line STREQUAL "")
      set(line "  ${line}")
    endif()
    string(LENGTH "${line}" length)
    if(length GREATER 80)
      message(FATAL_ERROR "debian-changelog.cmake: ${INPUT}: a line longer than 76 columns:\n${line}")
    endif()
    if(NOT (entry STREQUAL "" AND line STREQUAL ""))
      string(APPEND entry "${line}\n")
    endif()
  endif()
endwhile()
finish_entry()

if(text STREQUAL "")
  message(FATAL_ERROR "debian-changelog.cmake: ${INPUT} has no release")
endif()
string(REGEX REPLACE "\n\n$" "\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
