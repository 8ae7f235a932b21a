# Backend setup: languages, architecture and the helper that makes a .cu file
# compile for the chosen backend.

if(VUDEVIDE3_BACKEND STREQUAL "cuda")
  if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES)
    # Device code targets sm_52; toolkits that dropped it get their lowest
    # real architecture instead.
    find_program(VUDEVIDE3_NVCC nvcc HINTS ENV CUDACXX PATHS /usr/local/cuda/bin)
    set(_arch 52)
    if(VUDEVIDE3_NVCC)
      execute_process(COMMAND ${VUDEVIDE3_NVCC} --list-gpu-arch OUTPUT_VARIABLE _archs ERROR_QUIET)
      string(REGEX MATCHALL "compute_[0-9]+" _archs "${_archs}")
      list(TRANSFORM _archs REPLACE "compute_" "")
      if(_archs AND NOT "52" IN_LIST _archs)
        list(SORT _archs COMPARE NATURAL)
        list(GET _archs 0 _arch)
      endif()
    endif()
    set(CMAKE_CUDA_ARCHITECTURES "${_arch}-real" CACHE STRING "CUDA architectures")
    if(_arch STREQUAL "52")
      message(STATUS "vudevide3: device code for sm_52")
    else()
      message(STATUS "vudevide3: nvcc cannot target sm_52; device code for sm_${_arch} (its lowest)")
    endif()
  endif()
  enable_language(CUDA)
  set(CMAKE_CUDA_STANDARD 17)
  set(CMAKE_CUDA_STANDARD_REQUIRED ON)
  find_package(CUDAToolkit REQUIRED)
else()
  find_package(OpenMP REQUIRED COMPONENTS CXX)
endif()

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
