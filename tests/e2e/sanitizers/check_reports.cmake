# Fails when the sanitized program wrote any report during the end-to-end tests, and shows each one.
# Usage: cmake -DREPORT_DIR=<dir> [-DCLEAR=ON] -P check_reports.cmake; CLEAR empties the folder
# before a run instead (the sanitizers cannot create it, and would lose a report without it).
if(CLEAR)
  file(REMOVE_RECURSE "${REPORT_DIR}")
  file(MAKE_DIRECTORY "${REPORT_DIR}")
  return()
endif()
file(GLOB reports "${REPORT_DIR}/*")
if(reports)
  foreach(report IN LISTS reports)
    file(READ "${report}" text)
    message("${report}:\n${text}")
  endforeach()
  list(LENGTH reports count)
  message(FATAL_ERROR "${count} sanitizer report(s) from the program under test")
endif()
message(STATUS "no sanitizer reports")
