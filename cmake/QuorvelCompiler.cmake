# Compiler settings shared by every target of the project.
add_compile_options(
  -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wformat=2 -Wvla
  # Results that are pinned to the last bit must not depend on fused multiply-add.
  -ffp-contract=off
  -fno-fast-math)

if(QV_SANITIZE)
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
