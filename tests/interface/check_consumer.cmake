# Installs the build tree into a fresh prefix, then builds the consumer
# program against it twice, once through find_package(Quorvel) and once
# through pkg-config, and runs each. Arguments (-D): BUILD_DIR, SOURCE_DIR
# (of the consumer), WORK_DIR, CXX, FLAGS (a list of compiler and linker
# flags every build of this tree needs, the sanitizers' for one).
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${rc}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

list(JOIN FLAGS " " flags)
set(ENV{LD_LIBRARY_PATH} ${prefix}/lib)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/cmake-build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/consumer)
if(NOT last_output MATCHES "^Veltrum_Quorvel_Algorithm_")
  message(FATAL_ERROR "the CMake consumer printed: ${last_output}")
endif()

set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run(pkg-config --cflags --libs quorvel)
string(STRIP "${last_output}" pkg_flags)
separate_arguments(pkg_flags UNIX_COMMAND "${pkg_flags}")
run(${CXX} -std=c++17 ${FLAGS} ${SOURCE_DIR}/consumer.cpp -o ${WORK_DIR}/pkg-consumer ${pkg_flags})
run(${WORK_DIR}/pkg-consumer)
if(NOT last_output MATCHES "^Veltrum_Quorvel_Algorithm_")
  message(FATAL_ERROR "the pkg-config consumer printed: ${last_output}")
endif()
