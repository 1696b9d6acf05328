# Compiler settings shared by every target of the project.
add_compile_options(
  -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wformat=2 -Wvla
  # Results that are pinned to the last bit must not depend on fused multiply-add.
  -ffp-contract=off
  -fno-fast-math)
# Warnings as errors for every target made from here on (GoogleTest built from
# source for the cross build opts out: it is not ours).
set(CMAKE_COMPILE_WARNING_AS_ERROR ${QV_WERROR})

if(QV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QV_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# qv_subsystem_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static subsystem library; its headers are included as "<folder>/<file>.h".
function(qv_subsystem_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# qv_generator_command(<tool target> <cache variable> <command variable> <depends variable>)
# How the build runs one of the converters of tools/ to make sources: the
# tool target itself, or, in a cross build or one that does not carry the
# tool, a copy built for the build machine that the cache variable names.
function(qv_generator_command target cache_var command_var depends_var)
  set(${cache_var} "" CACHE FILEPATH "${target} built for the build machine; needed when cross compiling")
  if(${cache_var})
    set(${command_var} ${${cache_var}} PARENT_SCOPE)
    set(${depends_var} "" PARENT_SCOPE)
  elseif(CMAKE_CROSSCOMPILING OR NOT TARGET ${target})
    message(FATAL_ERROR "This build needs ${cache_var}: a ${target} built for the build machine")
  else()
    set(${command_var} $<TARGET_FILE:${target}> PARENT_SCOPE)
    set(${depends_var} ${target} PARENT_SCOPE)
  endif()
endfunction()

# qv_neon_sources(file ...)
# NEON kernel sources of the calling folder. SIMDe's translations (deinterleaving
# loads above all) are slow at -O3, so these build at -O2 in every optimised
# build. On x86_64 they target x86-64-v2: SIMDe maps NEON table lookups and byte
# shuffles to SSSE3 and SSE4.1 instructions, and falls back to byte loops
# without them.
function(qv_neon_sources)
  set(options "$<$<NOT:$<CONFIG:Debug>>:-O2>")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    list(APPEND options -march=x86-64-v2)
  endif()
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${options}")
endfunction()
