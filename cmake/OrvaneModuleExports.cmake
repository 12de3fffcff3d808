# Run by cmake -P after a shared library whose undefined symbols the program provides is linked:
# writes a linker script that makes the program's link take in the objects defining them
# (EXTERN, as -u does) and a dynamic list that exports them, with the library's own copies of
# inline functions' static data, so that both sides share one of each.
#   -DNM=nm -DMODULE=lib.so -DSCRIPT=out.ld -DLIST=out.list
execute_process(COMMAND ${NM} -D --format=posix ${MODULE}
  OUTPUT_VARIABLE table RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not read ${MODULE}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(undefined)
set(shared)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+) ([A-Za-z])")
    set(name ${CMAKE_MATCH_1})
    set(type ${CMAKE_MATCH_2})
    string(REGEX REPLACE "@.*" "" name "${name}")
    if(type STREQUAL "U")
      list(APPEND undefined ${name})
    elseif(type MATCHES "^[uVv]$")
      list(APPEND shared ${name})
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES undefined)
list(JOIN undefined "\n  " extern_lines)
set(all ${undefined} ${shared})
list(REMOVE_DUPLICATES all)
list(JOIN all ";\n  " list_lines)
file(WRITE ${SCRIPT}.new "EXTERN(\n  ${extern_lines}\n)\n")
file(WRITE ${LIST}.new "{\n  ${list_lines};\n};\n")
# Unchanged files keep their times, so the program relinks only when the set changes.
file(COPY_FILE ${SCRIPT}.new ${SCRIPT} ONLY_IF_DIFFERENT)
file(COPY_FILE ${LIST}.new ${LIST} ONLY_IF_DIFFERENT)
