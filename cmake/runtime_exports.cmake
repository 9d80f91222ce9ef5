cmake_minimum_required(VERSION 3.25)
# cmake -DNM=... -DMODULES="a.so;b.so" -DARCHIVES="x.a;y.a" -DSCRIPT=... -DLIST=... -P this file
#
# Of what the modules leave undefined, what the command's own archives define:
# the C++ run time's pieces and the desktop core. SCRIPT pulls them into the
# command (EXTERN), LIST exports them to the modules (a dynamic list).
function(symbols out)
  execute_process(COMMAND ${NM} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE failed
                  ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "${NM} ${ARGN} failed")
  endif()
  string(REGEX REPLACE "\n" ";" lines "${text}")
  set(names)
  foreach(line IN LISTS lines)
    # --format=posix: name, type, then value and size where defined.
    if(line MATCHES "^([^ ]+) ([A-Za-z])")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

symbols(wanted -D --undefined-only --format=posix ${MODULES})
symbols(defined --defined-only --extern-only --format=posix ${ARCHIVES})
list(REMOVE_DUPLICATES wanted)
set(shared)
foreach(name IN LISTS wanted)
  # Versioned names are the system libraries' own.
  if(NOT name MATCHES "@" AND name IN_LIST defined)
    list(APPEND shared ${name})
  endif()
endforeach()
list(SORT shared)
string(REPLACE ";" "\n  " extern "${shared}")
string(REPLACE ";" ";\n  " exported "${shared}")
file(WRITE ${SCRIPT}.new "EXTERN(\n  ${extern}\n)\n")
file(WRITE ${LIST}.new "{\n  ${exported};\n};\n")
# Rewritten only when it changes, so the command relinks only then.
file(COPY_FILE ${SCRIPT}.new ${SCRIPT} ONLY_IF_DIFFERENT)
file(COPY_FILE ${LIST}.new ${LIST} ONLY_IF_DIFFERENT)
