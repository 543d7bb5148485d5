# Prints why each skipped test skipped, after ctest's summary, which names them only: run by ctest
# at the end of a run (CTEST_CUSTOM_POST_TEST), with LOG naming its Testing/Temporary/LastTest.log.
# A GoogleTest skip prints "FILE:LINE: Skipped", its reason, then "[  SKIPPED ] NAME".
#   cmake -DLOG=<log> -P skip-reasons.cmake
# ctest writes this run's log as LOG.tmp and puts it in LOG's place only after this command:
# LOG itself is then the last run's.
if(EXISTS "${LOG}.tmp")
  set(LOG "${LOG}.tmp")
elseif(NOT EXISTS "${LOG}")
  return()
endif()
file(STRINGS "${LOG}" lines)
set(reason "")
set(in_reason FALSE)
set(shown "")
foreach(line IN LISTS lines)
  if(line MATCHES ": Skipped$")
    set(in_reason TRUE)
    set(reason "")
  elseif(in_reason AND line MATCHES "^\\[  SKIPPED \\] ([^ ]+)")
    set(in_reason FALSE)
    string(STRIP "${reason}" reason)
    string(APPEND shown "\t${CMAKE_MATCH_1}: ${reason}\n")
  elseif(in_reason)
    string(APPEND reason " ${line}")
  endif()
endforeach()
if(shown)
  message("Why they skipped:\n${shown}")
endif()
