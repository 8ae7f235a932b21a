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

include(${CMAKE_CURRENT_LIST_DIR}/vudevide3Helpers.cmake)
