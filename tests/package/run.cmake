# The out-of-tree checks of the installed package, one STEP per CTest test:
#   install       cmake --install BUILD_DIR into a fresh PREFIX (every component)
#   find_package  configure and build this folder's project against PREFIX,
#                 run its programs
#   pkg_config    compile the programs with nothing but the compiler and
#                 `pkg-config --cflags --libs` of PREFIX's .pc files, run them
# Arguments: -DSTEP= -DBUILD_DIR= -DPREFIX= -DWORK= -DCXX= -DGENERATOR=
set(SOURCE ${CMAKE_CURRENT_LIST_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "failed (${failed}): ${line}")
  endif()
endfunction()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
elseif(STEP STREQUAL "find_package")
  set(dir ${WORK}/find_package)
  file(REMOVE_RECURSE ${dir})
  run(${CMAKE_COMMAND} -S ${SOURCE} -B ${dir} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX}
      -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
  run(${CMAKE_COMMAND} --build ${dir})
  # CMake gives the programs the package's lib folder as their run path.
  run(${dir}/linked_app)
  run(${dir}/loading_app)
  run(${dir}/kit_app)
elseif(STEP STREQUAL "pkg_config")
  set(dir ${WORK}/pkg_config)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  find_program(PKG_CONFIG pkg-config REQUIRED)
  file(GLOB pc_dirs ${PREFIX}/lib*/pkgconfig ${PREFIX}/lib/*/pkgconfig)
  string(REPLACE ";" ":" pc_path "${pc_dirs}")
  set(ENV{PKG_CONFIG_PATH} "${pc_path}")
  function(flags out)
    execute_process(COMMAND ${PKG_CONFIG} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE failed
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(failed)
      message(FATAL_ERROR "pkg-config ${ARGN} failed (PKG_CONFIG_PATH=${pc_path})")
    endif()
    string(REPLACE ";" " " arguments "${ARGN}")
    message(STATUS "pkg-config ${arguments}: ${text}")
    separate_arguments(list UNIX_COMMAND "${text}")
    set(${out} ${list} PARENT_SCOPE)
  endfunction()
  set(strict -std=c++17 -Wall -Wextra -Wpedantic -Werror)
  flags(linked --cflags --libs vx_diva vx_diva-sim)
  run(${CXX} ${strict} ${SOURCE}/linked_app.cpp -o ${dir}/linked_app ${linked})
  flags(loading_cflags --cflags vx_diva)
  flags(loading --cflags --libs vx_diva-sim)
  run(${CXX} ${strict} ${loading_cflags} ${SOURCE}/loading_app.cpp -o ${dir}/loading_app
      ${loading} -ldl)
  flags(kit --cflags --libs vx_diva-testkit)
  run(${CXX} ${strict} ${SOURCE}/kit_app.cpp -o ${dir}/kit_app ${kit})
  # No run path in these programs: the loader's search path names the prefix,
  # as it would for any library installed outside the system's folders.
  flags(libdir --variable=libdir vx_diva)
  set(ENV{LD_LIBRARY_PATH} "${libdir}")
  run(${dir}/linked_app)
  run(${dir}/loading_app)
  run(${dir}/kit_app)
else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
