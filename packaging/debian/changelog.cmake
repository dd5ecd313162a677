# The Debian changelog of the package, made from CHANGELOG.md at configure
# time:
#
#   trev_debian_changelog(<CHANGELOG.md> <output> <package> <program version>
#                         <maintainer> <version variable>)
#
# Each "## [VERSION] - YYYY-MM-DD" section becomes an entry of that version
# for unstable, dated that day.  The "## [Unreleased]" section, when it holds
# anything, becomes the first entry, for UNRELEASED: "2.0+unreleased" after
# the release 2.0, or "2.1~unreleased" when the program already says 2.1
# (Debian orders 2.0 < 2.0+unreleased < 2.1~unreleased < 2.1); it is dated
# SOURCE_DATE_EPOCH when that is set, else the time CHANGELOG.md was last
# changed.  The "### Added/Changed/Fixed" headings are the entry's items and
# their bullets the items under them, wrapped at 78 columns.  The version of
# the first entry, which the package must carry, is returned in <version
# variable>.  A section the converter cannot read is left out with a warning
# (the programs build all the same).

# A day of the Gregorian calendar as a Debian changelog gives it,
# "Thu, 24 Dec 2026 12:00:00 +0000".
function(_trev_changelog_date year month day out)
  # Sakamoto's day of the week, 0 for Sunday.
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR m0 "${month} - 1")
  list(GET offsets ${m0} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET weekdays ${weekday} wd)
  list(GET months ${m0} mon)
  set(${out} "${wd}, ${day} ${mon} ${year} 12:00:00 +0000" PARENT_SCOPE)
endfunction()

# Appends to <out> the words of <text> wrapped at 78 columns, the first line
# after <first>, the others after <rest>.  The text holds the placeholders
# of trev_debian_changelog, never a ';' or a bracket.
function(_trev_changelog_wrap text first rest out)
  string(REGEX REPLACE "[ \t]+" " " text "${text}")
  string(STRIP "${text}" text)
  string(REPLACE " " ";" words "${text}")
  set(line "${first}")
  set(empty TRUE)
  set(result "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" width)
    if(NOT empty AND width GREATER 78)
      string(APPEND result "${line}\n")
      set(line "${rest}${word}")
    elseif(empty)
      string(APPEND line "${word}")
    else()
      string(APPEND line " ${word}")
    endif()
    set(empty FALSE)
  endforeach()
  string(APPEND result "${line}\n")
  set(${out} "${${out}}${result}" PARENT_SCOPE)
endfunction()

function(trev_debian_changelog changelog output package program_version maintainer version_var)
  file(READ "${changelog}" text)
  # The text is split into lines as a CMake list: a ';' or a bracket of the
  # text would split or join lines, so they are placeholders until written.
  string(ASCII 1 semicolon)
  string(ASCII 2 open)
  string(ASCII 3 close)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")

  set(entries "")        # the entries written so far
  set(body "")           # the items of the entry being read
  set(bullet "")         # the bullet being read
  set(version "")        # the entry being read; empty before the first
  set(first_version "")
  set(latest_release "")
  # A last section heading, so that the last bullet and entry end.
  list(APPEND lines "## ${open}end${close}")
  foreach(line IN LISTS lines)
    set(ends_bullet FALSE)
    set(section FALSE)
    if(line MATCHES "^## ${open}([^${close}]+)${close}( - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9]))?")
      set(ends_bullet TRUE)
      set(section TRUE)
      set(next_version "${CMAKE_MATCH_1}")
      set(next_date "${CMAKE_MATCH_3};${CMAKE_MATCH_4};${CMAKE_MATCH_5}")
    elseif(line MATCHES "^### (.+)$")
      set(ends_bullet TRUE)
    elseif(line MATCHES "^- (.*)$" OR line STREQUAL "")
      set(ends_bullet TRUE)
    endif()
    if(ends_bullet AND NOT bullet STREQUAL "")
      _trev_changelog_wrap("${bullet}" "    - " "      " body)
      set(bullet "")
    endif()

    if(section)
      if(NOT version STREQUAL "" AND NOT body STREQUAL "")
        string(APPEND entries "${package} (${entry_version}) ${entry_distribution}; urgency=medium\n\n"
                              "${body}\n -- ${maintainer}  ${entry_date}\n\n")
        if(first_version STREQUAL "")
          set(first_version "${entry_version}")
        endif()
      endif()
      set(body "")
      set(version "${next_version}")
      if(version STREQUAL "end")
        break()
      endif()
      if(version STREQUAL "Unreleased")
        # Named after the release it follows, which is only known at the
        # next section: filled in below.
        set(entry_version "@UNRELEASED@")
        set(entry_distribution UNRELEASED)
        if(DEFINED ENV{SOURCE_DATE_EPOCH})
          string(TIMESTAMP entry_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
        else()
          file(TIMESTAMP "${changelog}" entry_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
        endif()
      else()
        if(NOT version MATCHES "^[0-9][A-Za-z0-9.+~]*$" OR NOT next_date MATCHES "^[0-9]")
          message(WARNING "${changelog}: '## [${version}]' is not '## [VERSION] - YYYY-MM-DD' with a "
                          "Debian version: the section is left out of the Debian changelog")
          set(version "")
          continue()
        endif()
        if(latest_release STREQUAL "")
          set(latest_release "${version}")
        endif()
        set(entry_version "${version}")
        set(entry_distribution unstable)
        list(GET next_date 0 year)
        list(GET next_date 1 month)
        list(GET next_date 2 day)
        # Without their leading zeros.
        math(EXPR month "${month}")
        math(EXPR day "${day}")
        _trev_changelog_date(${year} ${month} ${day} entry_date)
      endif()
    elseif(version STREQUAL "")
      # The file's introduction, before the first version.
    elseif(line MATCHES "^### (.+)$")
      string(APPEND body "  * ${CMAKE_MATCH_1}:\n")
    elseif(line MATCHES "^- (.*)$")
      set(bullet "${CMAKE_MATCH_1}")
    elseif(NOT line STREQUAL "")
      # A bullet's next line, or a paragraph of its own.
      string(APPEND bullet " ${line}")
    endif()
  endforeach()

  if(latest_release STREQUAL "" OR program_version VERSION_GREATER latest_release)
    set(unreleased "${program_version}~unreleased")
  else()
    set(unreleased "${latest_release}+unreleased")
  endif()
  if(first_version STREQUAL "")
    message(WARNING "${changelog}: no section holds a change; the Debian changelog has one entry that says so")
    set(first_version "${unreleased}")
    string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set(entries "${package} (@UNRELEASED@) UNRELEASED; urgency=medium\n\n"
                "  * No change recorded in CHANGELOG.md.\n\n -- ${maintainer}  ${date}\n")
  elseif(NOT first_version STREQUAL "@UNRELEASED@" AND NOT first_version STREQUAL program_version)
    message(WARNING "${changelog}: the latest release is ${first_version}, but the program says ${program_version}")
  endif()
  string(REPLACE "@UNRELEASED@" "${unreleased}" entries "${entries}")
  string(REPLACE "@UNRELEASED@" "${unreleased}" first_version "${first_version}")
  string(REPLACE "${semicolon}" ";" entries "${entries}")
  string(REPLACE "${open}" "[" entries "${entries}")
  string(REPLACE "${close}" "]" entries "${entries}")
  # One empty line between entries, none after the last.
  string(REGEX REPLACE "\n+$" "\n" entries "${entries}")
  file(WRITE "${output}" "${entries}")
  set(${version_var} "${first_version}" PARENT_SCOPE)
endfunction()
