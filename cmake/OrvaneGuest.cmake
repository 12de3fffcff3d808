# Guest modules for tests: small C programs built by the host compiler and rewritten as console
# modules by tools/guest/make_guest_module.py.
#
# orvane_guest_module(NAME name SOURCES src... [MANIFEST file] [KIND exe|lib]
#                     [SDK_VERSION value] [ENTRY symbol] [FLEXIBLE_MEMORY bytes] [SELF] [ZAR]
#                     [DEPENDS file...])
# Writes ${ORVANE_GUEST_DIR}/<name>.elf (KIND exe, the default) or <name>.prx (KIND lib), and with
# SELF also the fake-signed container <name>.bin or <name>.sprx. The module's own name comes
# from the manifest's "module" (else <name>). With ZAR, <name>.zar holds the module (the
# container when SELF is given) as "eboot.bin" for an executable or as "<name>.prx"/".sprx" for a
# library, at its root. FLEXIBLE_MEMORY makes an executable's parameters ask for that budget. Adds the target
# orvane_guest_<name> and sets <name>_MODULE (and <name>_SELF, <name>_ZAR) in the caller's scope;
# DEPENDS names further files the sources include;
# make the
# test program depend on the target.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ORVANE_GUEST_DIR ${CMAKE_BINARY_DIR}/guest)
set(ORVANE_GUEST_TOOL ${PROJECT_SOURCE_DIR}/tools/guest/make_guest_module.py)

function(orvane_guest_module)
  cmake_parse_arguments(ARG "SELF;ZAR" "NAME;MANIFEST;KIND;SDK_VERSION;ENTRY;FLEXIBLE_MEMORY"
    "SOURCES;DEPENDS" ${ARGN})
  if(NOT ARG_KIND)
    set(ARG_KIND exe)
  endif()
  if(ARG_KIND STREQUAL "lib")
    set(module ${ORVANE_GUEST_DIR}/${ARG_NAME}.prx)
    set(container ${ORVANE_GUEST_DIR}/${ARG_NAME}.sprx)
  else()
    set(module ${ORVANE_GUEST_DIR}/${ARG_NAME}.elf)
    set(container ${ORVANE_GUEST_DIR}/${ARG_NAME}.bin)
  endif()

  set(sources)
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    list(APPEND sources ${abs})
  endforeach()
  set(args --cc ${CMAKE_C_COMPILER} --kind ${ARG_KIND} --out ${module})
  set(depends ${sources} ${ORVANE_GUEST_TOOL})
  foreach(dep IN LISTS ARG_DEPENDS)
    get_filename_component(abs ${dep} ABSOLUTE)
    list(APPEND depends ${abs})
  endforeach()
  set(outputs ${module})
  if(ARG_MANIFEST)
    get_filename_component(manifest ${ARG_MANIFEST} ABSOLUTE)
    list(APPEND args --manifest ${manifest})
    list(APPEND depends ${manifest})
  endif()
  if(ARG_SDK_VERSION)
    list(APPEND args --sdk-version ${ARG_SDK_VERSION})
  endif()
  if(ARG_ENTRY)
    list(APPEND args --entry ${ARG_ENTRY})
  endif()
  if(ARG_FLEXIBLE_MEMORY)
    list(APPEND args --flexible-memory ${ARG_FLEXIBLE_MEMORY})
  endif()
  if(ARG_SELF)
    list(APPEND args --self-out ${container})
    list(APPEND outputs ${container})
    set(${ARG_NAME}_SELF ${container} PARENT_SCOPE)
  endif()

  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVANE_GUEST_DIR}
    COMMAND Python3::Interpreter ${ORVANE_GUEST_TOOL} ${args} ${sources}
    DEPENDS ${depends}
    COMMENT "Building guest module ${ARG_NAME}"
    VERBATIM)
  if(ARG_ZAR)
    find_program(ORVANE_ZARCHIVE zarchive REQUIRED)
    if(ARG_SELF)
      set(packed ${container})
    else()
      set(packed ${module})
    endif()
    get_filename_component(packed_name ${packed} NAME)
    if(ARG_KIND STREQUAL "exe")
      set(packed_name eboot.bin)
    endif()
    set(staging ${ORVANE_GUEST_DIR}/${ARG_NAME}.zar.d)
    set(archive ${ORVANE_GUEST_DIR}/${ARG_NAME}.zar)
    add_custom_command(OUTPUT ${archive}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${staging} ${archive}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${staging}
      COMMAND ${CMAKE_COMMAND} -E copy ${packed} ${staging}/${packed_name}
      COMMAND ${ORVANE_ZARCHIVE} ${staging} ${archive}
      DEPENDS ${packed}
      COMMENT "Packing guest module ${ARG_NAME}"
      VERBATIM)
    list(APPEND outputs ${archive})
    set(${ARG_NAME}_ZAR ${archive} PARENT_SCOPE)
  endif()
  add_custom_target(orvane_guest_${ARG_NAME} DEPENDS ${outputs})
  set(${ARG_NAME}_MODULE ${module} PARENT_SCOPE)
endfunction()
