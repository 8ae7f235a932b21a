# Functions for projects built with vudevide3 (also installed with the
# package). They read VUDEVIDE3_BACKEND.

# Makes the given .cu sources compile for the backend: nvcc with relocatable
# device code, or the host C++ compiler against hostrt.
function(vudevide3_cu_sources)
  if(VUDEVIDE3_BACKEND STREQUAL "host")
    set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES LANGUAGE CXX)
  endif()
endfunction()

# Options of every target built from .cu sources in this project.
function(vudevide3_target_defaults target)
  if(VUDEVIDE3_BACKEND STREQUAL "cuda")
    set_target_properties(${target} PROPERTIES CUDA_SEPARABLE_COMPILATION ON)
  endif()
endfunction()
