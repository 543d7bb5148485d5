# The release's record, packaging/debian/changelog, read once for what else needs it: the date
# of its newest entry (release_date, as the manual pages write a date: "December 22, 2026"), and
# the same entries in an RPM package's form, written to rpm_changelog.

set(changelog_source "${PROJECT_SOURCE_DIR}/packaging/debian/changelog")
set(rpm_changelog "${PROJECT_BINARY_DIR}/packaging/rpm-changelog")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${changelog_source}")
set(month_names January February March April May June July August September October November
    December)
set(month_abbreviations Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)

# An entry: "NAME (VERSION) DISTRIBUTION; urgency=U", its "  * change" lines, and
# " -- MAINTAINER  Day, DD Mon YYYY HH:MM:SS +ZZZZ".
file(STRINGS "${changelog_source}" changelog_lines)
set(release_date "")
set(rpm_entries "")
set(changes "")
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^[^ ].* \\(([^)]+)\\) ")
    set(version "${CMAKE_MATCH_1}")
    set(changes "")
  elseif(line MATCHES "^  \\* (.*)$")
    string(APPEND changes "- ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^    (.*)$")
    string(APPEND changes "  ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^ -- (.*)  ([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
    set(maintainer "${CMAKE_MATCH_1}")
    set(weekday "${CMAKE_MATCH_2}")
    set(day "${CMAKE_MATCH_3}")
    set(month "${CMAKE_MATCH_4}")
    set(year "${CMAKE_MATCH_5}")
    if(release_date STREQUAL "")
      list(FIND month_abbreviations "${month}" month_index)
      list(GET month_names ${month_index} month_name)
      math(EXPR day_number "${day}")
      set(release_date "${month_name} ${day_number}, ${year}")
    endif()
    string(APPEND rpm_entries "* ${weekday} ${month} ${day} ${year} ${maintainer} - ${version}-1\n"
                              "${changes}\n")
  endif()
endforeach()
if(release_date STREQUAL "")
  message(FATAL_ERROR "${changelog_source}: no entry with a date")
endif()
string(REGEX REPLACE "\n\n$" "\n" rpm_entries "${rpm_entries}")
file(CONFIGURE OUTPUT "${rpm_changelog}" CONTENT "${rpm_entries}")
