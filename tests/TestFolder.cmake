# quillonex_test_folder(DEPS ... [LABELS ...] [GLOB pattern])
# Makes one test program per *_test.cpp of the calling folder.
function(quillonex_test_folder)
  cmake_parse_arguments(ARG "" "GLOB;TIMEOUT" "DEPS;LABELS" ${ARGN})
  if(NOT ARG_GLOB)
    set(ARG_GLOB "*_test.cpp")
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_GLOB})
  foreach(source ${test_sources})
    get_filename_component(stem ${source} NAME_WE)
    quillonex_test(${stem} SOURCES ${source} DEPS ${ARG_DEPS} LABELS ${ARG_LABELS} TIMEOUT ${ARG_TIMEOUT})
    target_compile_definitions(${stem} PRIVATE
      QUILLONEX_BIN_DIR="${PROJECT_BINARY_DIR}"
      QUILLONEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()
