# Functions for projects built with vudevide3 (also installed with the
# package). They read VUDEVIDE3_BACKEND.
#
# A function keeps the policies in force where it is defined, so the ones set
# here hold in every caller, whatever its cmake_minimum_required.
cmake_policy(PUSH)
cmake_policy(VERSION 3.20)

# The converter of `target`'s CUDA sources on the host backend, in `tool_var`,
# and the arguments it takes for that target, in `args_var`: the kernel
# compiler (hostrt_kc) where clang's libraries were found, unless the target's
# property VUDEVIDE3_KERNEL_COMPILER is OFF or the project is configured with
# -DVUDEVIDE3_KERNEL_COMPILER=OFF (kernels run uncompiled, one emulated thread
# after another: what stepping in gdb wants); else the token converter
# (hostrt_chevron).
function(_vudevide3_converter target tool_var args_var)
  set(_tool vudevide3::hostrt_chevron)
  set(_args "")
  get_target_property(_kc ${target} VUDEVIDE3_KERNEL_COMPILER)
  if(DEFINED VUDEVIDE3_KERNEL_COMPILER AND NOT VUDEVIDE3_KERNEL_COMPILER)
    set(_kc OFF)
  endif()
  if(TARGET vudevide3::hostrt_kc AND (_kc STREQUAL "_kc-NOTFOUND" OR _kc))
    set(_tool vudevide3::hostrt_kc)
    # The parse sees what the compile will: the target's include folders
    # (hostrt's among them), definitions and language standard.
    set(_inc "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
    set(_def "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
    set(_std "$<TARGET_PROPERTY:${target},CXX_STANDARD>")
    set(_args "$<$<BOOL:${_inc}>:-I$<JOIN:${_inc},$<SEMICOLON>-I>>" "$<$<BOOL:${_def}>:-D$<JOIN:${_def},$<SEMICOLON>-D>>"
              "$<$<BOOL:${_std}>:-std=c++${_std}>")
    # VUDEVIDE3_BLOCK_FUNCTIONS ON: barrier-free kernels as block functions
    # (off by default: slower for now, see hostrt_kc's options).
    get_target_property(_blocks ${target} VUDEVIDE3_BLOCK_FUNCTIONS)
    if(_blocks)
      list(APPEND _args --block-functions)
    endif()
    # VUDEVIDE3_LOOP_FISSION OFF (the target's property, or -D for the whole
    # project): barrier kernels keep running on fibers.
    get_target_property(_fission ${target} VUDEVIDE3_LOOP_FISSION)
    if(DEFINED VUDEVIDE3_LOOP_FISSION AND NOT VUDEVIDE3_LOOP_FISSION)
      set(_fission OFF)
    endif()
    if(NOT _fission STREQUAL "_fission-NOTFOUND" AND NOT _fission)
      list(APPEND _args --no-fission)
    endif()
  endif()
  get_target_property(_aliased ${_tool} ALIASED_TARGET)
  if(_aliased)
    set(_tool ${_aliased})
  endif()
  set(${tool_var} ${_tool} PARENT_SCOPE)
  set(${args_var} ${_args} PARENT_SCOPE)
endfunction()

# A build step that writes `input` (absolute) converted by `tool` with `args`
# (from _vudevide3_converter) as `output`. The kernel compiler also lists
# the files its parse read, so that an edit to any of them converts again.
function(_vudevide3_convert_command tool args input output comment)
  set(_depfile "")
  set(_depfile_args "")
  if(tool MATCHES "(^|::)hostrt_kc$")
    set(_depfile DEPFILE "${output}.d")
    set(_depfile_args --depfile "${output}.d")
  endif()
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:${tool}> ${args} ${_depfile_args}
            "${input}" "${output}"
    DEPENDS "${input}" ${tool}
    ${_depfile}
    COMMENT "converting launches in ${comment}"
    COMMAND_EXPAND_LISTS
    VERBATIM)
endfunction()

# The converted sources' compile: as C++ (named .cpp, so that this holds
# whatever the caller's policies: before CMake 3.20 a LANGUAGE property alone
# does not add -x c++).
function(_vudevide3_output_path root rel out)
  set(${out} "${root}/${rel}.cpp" PARENT_SCOPE)
endfunction()

# Makes the given .cu sources compile for the backend: nvcc with relocatable
# device code, or on host the C++ compiler against hostrt, each .cu first
# converted as vudevide3_cuda_target converts a CUDA target's (the kernel
# compiler or the token converter), with the flags its target gives it.
#   vudevide3_cu_sources(<source>... [TARGET <target>])
# With TARGET the sources of that target are converted at once (a source
# listed in several targets is converted for each, with each one's flags);
# without, at the end of the calling directory, in every target of the
# directory that lists them, so that the call may come before or after the
# targets are defined. The targets' properties VUDEVIDE3_KERNEL_COMPILER and
# VUDEVIDE3_LOOP_FISSION are read then (with TARGET: set them before).
function(vudevide3_cu_sources)
  if(NOT VUDEVIDE3_BACKEND STREQUAL "host")
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET" "")
  set(_sources "")
  foreach(_src IN LISTS arg_UNPARSED_ARGUMENTS)
    get_filename_component(_abs "${_src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND _sources "${_abs}")
  endforeach()
  # Compiled as C++ wherever a source stays unconverted (a target outside
  # this directory).
  set_source_files_properties(${_sources} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTIES LANGUAGE CXX)
  if(arg_TARGET)
    _vudevide3_convert_listed(${arg_TARGET} "${_sources}")
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY _VUDEVIDE3_CU_SOURCES ${_sources})
  get_property(_deferred DIRECTORY PROPERTY _VUDEVIDE3_CU_DEFERRED)
  if(NOT _deferred)
    set_property(DIRECTORY PROPERTY _VUDEVIDE3_CU_DEFERRED ON)
    cmake_language(DEFER CALL _vudevide3_convert_directory)
  endif()
endfunction()

# The deferred half of vudevide3_cu_sources without TARGET.
function(_vudevide3_convert_directory)
  get_property(_sources DIRECTORY PROPERTY _VUDEVIDE3_CU_SOURCES)
  get_property(_targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target IN LISTS _targets)
    get_target_property(_type ${_target} TYPE)
    if(NOT _type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    _vudevide3_convert_listed(${_target} "${_sources}")
  endforeach()
endfunction()

# Replaces, among `target`'s sources, those in `wanted` (absolute paths) by
# their conversions. A target that vudevide3_cuda_target converted is left
# alone, and so is a source converted before.
function(_vudevide3_convert_listed target wanted)
  get_target_property(_done ${target} VUDEVIDE3_LAUNCHES_CONVERTED)
  if(_done)
    return()
  endif()
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_source_dir ${target} SOURCE_DIR)
  _vudevide3_converter(${target} _tool _args)
  set(_root ${CMAKE_CURRENT_BINARY_DIR}/hostrt_chevron/${target})
  set(_new_sources "")
  set(_changed FALSE)
  foreach(_src IN LISTS _sources)
    get_filename_component(_abs "${_src}" ABSOLUTE BASE_DIR "${_source_dir}")
    if(NOT _src MATCHES "\\.cu$" OR NOT _abs IN_LIST wanted)
      list(APPEND _new_sources "${_src}")
      continue()
    endif()
    file(RELATIVE_PATH _rel "${_source_dir}" "${_abs}")
    if(_rel MATCHES "^\\.\\./")
      string(MAKE_C_IDENTIFIER "${_rel}" _rel)
    endif()
    _vudevide3_output_path("${_root}" "${_rel}" _out)
    _vudevide3_convert_command(${_tool} "${_args}" "${_abs}" "${_out}" "${_rel} (${target})")
    # The flags the source had, and its own folder first for quoted includes,
    # as when it was compiled where it is.
    get_filename_component(_dir "${_abs}" DIRECTORY)
    set_property(SOURCE "${_out}" PROPERTY LANGUAGE CXX)
    set_property(SOURCE "${_out}" PROPERTY COMPILE_OPTIONS "-iquote${_dir}")
    foreach(_prop COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES)
      get_source_file_property(_value "${_abs}" ${_prop})
      if(_value)
        set_property(SOURCE "${_out}" APPEND PROPERTY ${_prop} ${_value})
      endif()
    endforeach()
    list(APPEND _new_sources "${_out}")
    set(_changed TRUE)
  endforeach()
  if(_changed)
    set_property(TARGET ${target} PROPERTY SOURCES ${_new_sources})
  endif()
endfunction()

# Options of every target built from .cu sources in this project.
function(vudevide3_target_defaults target)
  if(VUDEVIDE3_BACKEND STREQUAL "cuda")
    set_target_properties(${target} PROPERTIES CUDA_SEPARABLE_COMPILATION ON)
  endif()
endfunction()

# The .cu files that `file` includes with #include "x.cu" (found beside it),
# appended to the list `out`.
function(_vudevide3_included_cu file out)
  file(STRINGS "${file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\\.cu\"")
  get_filename_component(_dir "${file}" DIRECTORY)
  set(_found ${${out}})
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" _name "${_line}")
    get_filename_component(_abs "${_name}" ABSOLUTE BASE_DIR "${_dir}")
    if(EXISTS "${_abs}")
      list(APPEND _found "${_abs}")
    endif()
  endforeach()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

# Builds an ordinary CUDA target (kernel<<<...>>>(...) launches, CUDA's
# headers) unmodified on either backend. On cuda nothing changes. On host each
# .cu (and each .cuh listed among the target's sources, and each .cu that a
# listed .cu includes) is rewritten into the build folder, mirroring the
# source layout so that #include "x.cuh" finds the rewritten header, and
# compiled as C++ against hostrt; #line directives keep compiler messages on
# the user's files and lines. The kernel compiler (hostrt_kc) does the
# rewrite where clang's libraries were found, else the token converter
# (hostrt_chevron); a target whose property VUDEVIDE3_KERNEL_COMPILER is OFF
# (set before the call) is converted by tokens only, its kernels run
# uncompiled (see _vudevide3_converter for VUDEVIDE3_LOOP_FISSION and
# VUDEVIDE3_BLOCK_FUNCTIONS). A .cu that another includes is compiled only
# there.
#   add_executable(app main.cu kernels.cu kernels.cuh)
#   vudevide3_cuda_target(app)
function(vudevide3_cuda_target target)
  get_target_property(_done ${target} VUDEVIDE3_LAUNCHES_CONVERTED)
  if(NOT VUDEVIDE3_BACKEND STREQUAL "host" OR _done)
    return()
  endif()
  set_target_properties(${target} PROPERTIES VUDEVIDE3_LAUNCHES_CONVERTED ON)
  _vudevide3_converter(${target} _tool _args)
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_source_dir ${target} SOURCE_DIR)
  # .cu files included by listed ones: converted as headers.
  set(_included "")
  foreach(_src IN LISTS _sources)
    if(_src MATCHES "\\.cu$")
      get_filename_component(_abs "${_src}" ABSOLUTE BASE_DIR "${_source_dir}")
      _vudevide3_included_cu("${_abs}" _included)
    endif()
  endforeach()
  set(_pending ${_included})
  while(_pending)
    list(POP_FRONT _pending _next)
    set(_more "")
    _vudevide3_included_cu("${_next}" _more)
    foreach(_m IN LISTS _more)
      if(NOT _m IN_LIST _included)
        list(APPEND _included "${_m}")
        list(APPEND _pending "${_m}")
      endif()
    endforeach()
  endwhile()
  list(APPEND _sources ${_included})
  list(REMOVE_DUPLICATES _sources)
  set(_out_root ${CMAKE_CURRENT_BINARY_DIR}/hostrt_chevron/${target})
  set(_new_sources "")
  set(_seen "")
  set(_include_dirs "")
  foreach(_src IN LISTS _sources)
    get_filename_component(_ext "${_src}" LAST_EXT)
    if(NOT _ext MATCHES "^\\.(cu|cuh)$")
      list(APPEND _new_sources "${_src}")
      continue()
    endif()
    get_filename_component(_abs "${_src}" ABSOLUTE BASE_DIR "${_source_dir}")
    if(_abs IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen "${_abs}")
    file(RELATIVE_PATH _rel "${_source_dir}" "${_abs}")
    if(_rel MATCHES "^\\.\\./")
      get_filename_component(_rel "${_abs}" NAME)
    endif()
    set(_out "${_out_root}/${_rel}")
    set(_compiled TRUE)
    if(_ext STREQUAL ".cuh" OR _abs IN_LIST _included)
      set(_compiled FALSE)
    else()
      _vudevide3_output_path("${_out_root}" "${_rel}" _out)
    endif()
    get_filename_component(_dir "${_abs}" DIRECTORY)
    list(APPEND _include_dirs "${_dir}")
    _vudevide3_convert_command(${_tool} "${_args}" "${_abs}" "${_out}" "${_rel}")
    if(NOT _compiled)
      set_source_files_properties("${_out}" PROPERTIES HEADER_FILE_ONLY ON)
    else()
      # Compiled as CUDA sources are (nvcc's version macros match CUDART_VERSION).
      set_source_files_properties("${_out}" PROPERTIES LANGUAGE CXX
        COMPILE_DEFINITIONS "__CUDACC__;__CUDACC_VER_MAJOR__=12;__CUDACC_VER_MINOR__=0")
    endif()
    list(APPEND _new_sources "${_out}")
  endforeach()
  list(REMOVE_DUPLICATES _include_dirs)
  set_property(TARGET ${target} PROPERTY SOURCES ${_new_sources})
  # Headers beside the original sources stay reachable from the rewritten ones.
  target_include_directories(${target} PRIVATE ${_include_dirs})
  # The rewritten launches call hostrt (appended to the property, so either
  # target_link_libraries signature stays usable for the target).
  set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES vudevide3::hostrt)
  # Device functions only in its CUDA sources, as nvcc gives them (hostrt/types.hpp).
  target_compile_definitions(${target} PRIVATE HOSTRT_CUDA_PROGRAM=1)
endfunction()

cmake_policy(POP)
