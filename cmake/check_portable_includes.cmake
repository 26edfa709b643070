# Fails when a source outside src/linux includes a POSIX, Linux or terminal
# header, or one of src/linux's own outside the program's entry: everything
# above the seam must build on the seam alone.
# Run with -DSOURCE_DIR=<src>.
set(system_headers
  "unistd\\.h" "fcntl\\.h" "sys/[a-z_/]+\\.h" "termios\\.h" "termio\\.h" "signal\\.h" "dirent\\.h"
  "pwd\\.h" "grp\\.h" "poll\\.h" "pty\\.h" "utmp\\.h" "ucontext\\.h" "linux/[a-z_/]+\\.h"
  "asm/[a-z_/]+\\.h" "pthread\\.h" "sched\\.h" "spawn\\.h" "dlfcn\\.h" "syslog\\.h" "glob\\.h"
  "fnmatch\\.h" "libgen\\.h" "execinfo\\.h" "semaphore\\.h" "curses\\.h" "ncurses\\.h" "term\\.h")
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
list(JOIN system_headers "|" alternatives)
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.cc ${SOURCE_DIR}/*.h)
set(offenders "")
foreach(source IN LISTS sources)
  if(source MATCHES "^linux/")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<(${alternatives})>")
  # Nor does anything but the program's entry reach the implementations.
  if(NOT source STREQUAL "main.cc")
    file(STRINGS ${SOURCE_DIR}/${source} linux_lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"linux/")
    list(APPEND lines ${linux_lines})
  endif()
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    list(APPEND offenders "  src/${source}: ${line}")
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n" report)
  message(FATAL_ERROR "Only src/linux may include system headers, and only src/linux and src/main.cc its own; move this code behind the seam:\n${report}")
endif()
