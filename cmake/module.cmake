# kalivero_module(TARGET FILE_NAME SOURCES...): a back end in a module of its
# own, loaded by the command only on the path that needs it. It exports its
# entry alone and carries the few pieces of the C++ run time it uses, as the
# command does.
function(kalivero_module target file_name)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${file_name}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--as-needed
    -Wl,--gc-sections -static-libstdc++ -static-libgcc)
  if(NOT KALIVERO_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  target_link_libraries(${target} PRIVATE kalivero_desktop)
endfunction()
