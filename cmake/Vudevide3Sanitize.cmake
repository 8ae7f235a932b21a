# VUDEVIDE3_SANITIZE=address: hostrt and the library are built with
# AddressSanitizer and UndefinedBehaviorSanitizer, and every target linking
# them (tests, benchmarks, a user's program, installed or not) gets the same
# compile and link flags, so its kernels are checked to the byte. Host
# backend only: on a GPU, compute-sanitizer does this job.
set(VUDEVIDE3_SANITIZE "" CACHE STRING "address: build with ASan + UBSan and carry the flags to consumers (host backend)")
set_property(CACHE VUDEVIDE3_SANITIZE PROPERTY STRINGS "" address)

if(VUDEVIDE3_SANITIZE STREQUAL "")
  return()
endif()
if(NOT VUDEVIDE3_SANITIZE STREQUAL "address")
  message(FATAL_ERROR "VUDEVIDE3_SANITIZE must be empty or address, not '${VUDEVIDE3_SANITIZE}'")
endif()
if(NOT VUDEVIDE3_BACKEND STREQUAL "host")
  message(FATAL_ERROR "VUDEVIDE3_SANITIZE=address needs the host backend (on a GPU, run compute-sanitizer)")
endif()

# PUBLIC on hostrt: the library links it publicly, so the flags reach the
# library's own sources and, through the exported targets, its users.
target_compile_options(hostrt PUBLIC
  $<$<COMPILE_LANGUAGE:CXX>:-fsanitize=address,undefined -fno-omit-frame-pointer>)
target_link_options(hostrt PUBLIC -fsanitize=address,undefined)
message(STATUS "vudevide3: built with AddressSanitizer + UndefinedBehaviorSanitizer (VUDEVIDE3_SANITIZE=address)")
