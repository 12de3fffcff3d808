# orvane_shaders(TARGET SOURCES file...)
# Compiles each GLSL file with glslc, checks the module with spirv-val and embeds its words in
# the header "shaders/<file name with dots as underscores>.h" (array Shaders::<same name>),
# which the target can include. Modules are made for Vulkan 1.2: for 1.3 glslc gives compute
# shaders a LocalSizeId that needs the maintenance4 feature, which the renderer does not ask for.
find_program(ORVANE_GLSLC glslc REQUIRED)
find_program(ORVANE_SPIRV_VAL spirv-val REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(orvane_shaders target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_shaders)
  set(headers)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(name ${source} NAME)
    string(REPLACE "." "_" ident ${name})
    set(module ${out_dir}/${name}.spv)
    set(header ${out_dir}/shaders/${ident}.h)
    add_custom_command(OUTPUT ${header}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}/shaders
      COMMAND ${ORVANE_GLSLC} --target-env=vulkan1.2 -O -o ${module} ${source}
      COMMAND ${ORVANE_SPIRV_VAL} --target-env vulkan1.2 ${module}
      COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/embed_spirv.py ${module} ${ident}
        ${header}
      DEPENDS ${source} ${PROJECT_SOURCE_DIR}/tools/embed_spirv.py
      COMMENT "Compiling and checking the shader ${name}" VERBATIM)
    list(APPEND headers ${header})
  endforeach()
  target_sources(${target} PRIVATE ${headers})
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()
