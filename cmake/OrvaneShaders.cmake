# orvane_shaders(TARGET SOURCES file... [INCLUDES file...])
# Compiles each GLSL file with glslc, checks the module with spirv-val and embeds its words in
# the header "shaders/<file name with dots as underscores>.h" (array Shaders::<same name>),
# which the target can include. Modules are made for Vulkan 1.2: for 1.3 glslc gives compute
# shaders a LocalSizeId that needs the maintenance4 feature, which the renderer does not ask for.
# INCLUDES are files the sources include: a change to one rebuilds every module of the call.
#
# orvane_shader_variant(TARGET SOURCE file NAME name DEFINES macro... [INCLUDES file...])
# The same for one more module of a source, compiled with the macros defined; its header and
# array are named after NAME as above.
#
# orvane_shader_entry(TARGET SOURCE file NAME name ENTRY entry [DEFINES macro...]
#                     [INCLUDES file...])
# One module of a GLSL source under NAME whose entry point is called ENTRY rather than glslc's
# "main" (for modules looked up by a fixed entry name); checked and embedded as above. Built
# without -O, which would strip the names their bindings are matched by.
#
# orvane_spirv_modules(TARGET SOURCES file.spvasm...)
# Assembles each SPIR-V assembly file with spirv-as, checks it with spirv-val and embeds it as
# orvane_shaders does (header "shaders/<name>.h", array Shaders::<name>, dots as underscores).
find_program(ORVANE_GLSLC glslc REQUIRED)
find_program(ORVANE_SPIRV_AS spirv-as REQUIRED)
find_program(ORVANE_SPIRV_VAL spirv-val REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(_orvane_shader target source name defines includes)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_shaders)
  string(REPLACE "." "_" ident ${name})
  set(module ${out_dir}/${name}.spv)
  set(header ${out_dir}/shaders/${ident}.h)
  set(define_flags)
  foreach(define IN LISTS defines)
    list(APPEND define_flags -D${define})
  endforeach()
  add_custom_command(OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}/shaders
    COMMAND ${ORVANE_GLSLC} --target-env=vulkan1.2 -O ${define_flags} -o ${module} ${source}
    COMMAND ${ORVANE_SPIRV_VAL} --target-env vulkan1.2 ${module}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/embed_spirv.py ${module} ${ident}
      ${header}
    DEPENDS ${source} ${includes} ${PROJECT_SOURCE_DIR}/tools/embed_spirv.py
    COMMENT "Compiling and checking the shader ${name}" VERBATIM)
  target_sources(${target} PRIVATE ${header})
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()

function(orvane_shaders target)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES" ${ARGN})
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(name ${source} NAME)
    _orvane_shader(${target} ${source} ${name} "" "${ARG_INCLUDES}")
  endforeach()
endfunction()

function(orvane_shader_variant target)
  cmake_parse_arguments(ARG "" "SOURCE;NAME" "DEFINES;INCLUDES" ${ARGN})
  _orvane_shader(${target} ${ARG_SOURCE} ${ARG_NAME} "${ARG_DEFINES}" "${ARG_INCLUDES}")
endfunction()

function(orvane_shader_entry target)
  cmake_parse_arguments(ARG "" "SOURCE;NAME;ENTRY" "DEFINES;INCLUDES" ${ARGN})
  set(define_flags)
  foreach(define IN LISTS ARG_DEFINES)
    list(APPEND define_flags -D${define})
  endforeach()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_shaders)
  string(REPLACE "." "_" ident ${ARG_NAME})
  set(module ${out_dir}/${ARG_NAME}.main.spv)
  set(renamed ${out_dir}/${ARG_NAME}.spv)
  set(header ${out_dir}/shaders/${ident}.h)
  add_custom_command(OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}/shaders
    COMMAND ${ORVANE_GLSLC} --target-env=vulkan1.2 ${define_flags} -o ${module} ${ARG_SOURCE}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/rename_spirv_entry.py ${module}
      ${ARG_ENTRY} ${renamed}
    COMMAND ${ORVANE_SPIRV_VAL} --target-env vulkan1.2 ${renamed}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/embed_spirv.py ${renamed} ${ident}
      ${header}
    DEPENDS ${ARG_SOURCE} ${ARG_INCLUDES} ${PROJECT_SOURCE_DIR}/tools/embed_spirv.py
      ${PROJECT_SOURCE_DIR}/tools/rename_spirv_entry.py
    COMMENT "Compiling and checking the shader ${ARG_NAME}" VERBATIM)
  target_sources(${target} PRIVATE ${header})
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()

function(orvane_spirv_modules target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_shaders)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(name ${source} NAME)
    string(REPLACE "." "_" ident ${name})
    set(module ${out_dir}/${name}.spv)
    set(header ${out_dir}/shaders/${ident}.h)
    add_custom_command(OUTPUT ${header}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}/shaders
      COMMAND ${ORVANE_SPIRV_AS} --target-env vulkan1.2 -o ${module} ${source}
      COMMAND ${ORVANE_SPIRV_VAL} --target-env vulkan1.2 ${module}
      COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/embed_spirv.py ${module} ${ident}
        ${header}
      DEPENDS ${source} ${PROJECT_SOURCE_DIR}/tools/embed_spirv.py
      COMMENT "Assembling and checking the module ${name}" VERBATIM)
    target_sources(${target} PRIVATE ${header})
  endforeach()
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()
