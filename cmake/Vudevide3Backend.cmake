# Backend setup: languages, architecture and the helper that makes a .cu file
# compile for the chosen backend.

# Lowest architecture at or above sm_52 that `compiler` can target, or "" when
# it cannot list them (no --list-gpu-arch before CUDA 11, clang).
function(vudevide3_lowest_cuda_arch compiler out)
  execute_process(COMMAND "${compiler}" --list-gpu-arch
    OUTPUT_VARIABLE listing ERROR_QUIET RESULT_VARIABLE rc)
  set(lowest "")
  if(rc EQUAL 0)
    string(REGEX MATCHALL "compute_[0-9]+" archs "${listing}")
    foreach(a IN LISTS archs)
      string(REPLACE "compute_" "" a "${a}")
      if(a GREATER_EQUAL 52 AND (lowest STREQUAL "" OR a LESS lowest))
        set(lowest "${a}")
      endif()
    endforeach()
  endif()
  set(${out} "${lowest}" PARENT_SCOPE)
endfunction()

# Whose CMAKE_CUDA_ARCHITECTURES this is, after enable_language(CUDA): the
# user's (a normal variable, CUDAARCHS on the first configure, -D or a preset,
# both of which replace the help text, or an edit of the cache value) or the
# default's (CMake's own or an older version of this file, both with CMake's
# help text, or this file's earlier choice).
set(_vudevide3_arch_help "CUDA architectures (vudevide3 default: lowest at or above 52, SASS + PTX)")
function(vudevide3_archs_are_users out)
  get_property(help CACHE CMAKE_CUDA_ARCHITECTURES PROPERTY HELPSTRING)
  set(users TRUE)
  if(NOT "${CMAKE_CUDA_ARCHITECTURES}" STREQUAL "$CACHE{CMAKE_CUDA_ARCHITECTURES}"
     OR (NOT "$ENV{CUDAARCHS}" STREQUAL "" AND "$ENV{CUDAARCHS}" STREQUAL "$CACHE{CMAKE_CUDA_ARCHITECTURES}"))
    # a normal variable, or CMake's first configure took CUDAARCHS: the user's
  elseif(NOT DEFINED CACHE{CMAKE_CUDA_ARCHITECTURES} OR help STREQUAL "CUDA architectures")
    set(users FALSE)
  elseif(help STREQUAL _vudevide3_arch_help
         AND "$CACHE{CMAKE_CUDA_ARCHITECTURES}" STREQUAL "${VUDEVIDE3_CUDA_ARCHITECTURES_CHOSEN}")
    set(users FALSE)
  endif()
  set(${out} ${users} PARENT_SCOPE)
endfunction()

if(VUDEVIDE3_BACKEND STREQUAL "cuda")
  if(NOT PROJECT_IS_TOP_LEVEL AND NOT CMAKE_CUDA_COMPILER_LOADED)
    # CMake wants a language enabled in the highest directory that uses it;
    # the parent's own .cu targets and their device link need it there. The
    # leading space keeps CMake from wrapping the message over several lines.
    message(FATAL_ERROR " vudevide3: the cuda backend needs CUDA enabled in the parent project: "
      "call enable_language(CUDA) (or project(... LANGUAGES CXX CUDA)) before add_subdirectory")
  endif()
  enable_language(CUDA)
  if(NOT PROJECT_IS_TOP_LEVEL)
    # Every target of one device link must agree: the parent decides.
    message(STATUS "vudevide3: CUDA architectures ${CMAKE_CUDA_ARCHITECTURES} (the parent project's)")
  else()
    vudevide3_archs_are_users(_users)
    if(_users)
      unset(VUDEVIDE3_CUDA_ARCHITECTURES_CHOSEN CACHE)
      message(STATUS "vudevide3: CUDA architectures ${CMAKE_CUDA_ARCHITECTURES} (set by the user)")
    else()
      # Asked on every configure, so a toolkit swapped under an existing build
      # folder is seen. The plain form ("52", not "52-real") embeds PTX beside
      # the SASS: the driver compiles it for any newer GPU.
      vudevide3_lowest_cuda_arch("${CMAKE_CUDA_COMPILER}" _arch)
      set(_why "the lowest ${CMAKE_CUDA_COMPILER} lists at or above sm_52")
      if(_arch STREQUAL "")
        set(_arch 52)
        set(_why "${CMAKE_CUDA_COMPILER} lists no architectures; assumed")
      endif()
      set(CMAKE_CUDA_ARCHITECTURES ${_arch} CACHE STRING "${_vudevide3_arch_help}" FORCE)
      set(CMAKE_CUDA_ARCHITECTURES ${_arch})
      set(VUDEVIDE3_CUDA_ARCHITECTURES_CHOSEN ${_arch} CACHE INTERNAL "architecture the probe chose")
      message(STATUS "vudevide3: CUDA architectures ${_arch}: SASS sm_${_arch} + PTX compute_${_arch} (${_why})")
    endif()
  endif()
  set(CMAKE_CUDA_STANDARD 17)
  set(CMAKE_CUDA_STANDARD_REQUIRED ON)
  find_package(CUDAToolkit REQUIRED)
else()
  find_package(OpenMP REQUIRED COMPONENTS CXX)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/vudevide3Helpers.cmake)
