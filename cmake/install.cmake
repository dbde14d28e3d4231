# What `cmake --install` puts under the prefix, in three components:
#   runtime      the module: libvx_diva.so.0.1.0 and its SONAME link
#                libvx_diva.so.0 (Windows: vx_diva.dll)
#   development  the public headers (include/vx_diva/), the link editor's
#                libvx_diva.so (Windows: the import library libvx_diva.dll.a),
#                the CMake package (find_package(vx_diva) -> vx_diva::vx_diva),
#                the pkg-config file vx_diva.pc, and the guides (README.md
#                and docs/*.md with their pictures) under share/doc/vx_diva
#   sim          the stand-in board SDK: libdssdk.so (Windows: dssdk.dll and
#                libdssdk.dll.a), its control header vx_diva/sim/dssdk_sim.h
#                with the board declarations vx_diva/board/dssdk.h, its CMake
#                targets (vx_diva::dssdk) and vx_diva-sim.pc
# Without --component all three are installed. A machine with a real board
# SDK leaves out sim: the module then loads the board's own libdssdk.so.
include(CMakePackageConfigHelpers)

set(VX_DIVA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vx_diva)

install(TARGETS vx_diva EXPORT vx_diva_targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
foreach(header ${VX_DIVA_PUBLIC_HEADERS})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vx_diva/${folder}
          COMPONENT development)
endforeach()
install(EXPORT vx_diva_targets NAMESPACE vx_diva:: FILE vx_diva-targets.cmake
        DESTINATION ${VX_DIVA_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/vx_diva-config.cmake.in
  ${PROJECT_BINARY_DIR}/package/vx_diva-config.cmake INSTALL_DESTINATION ${VX_DIVA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/vx_diva-config-version.cmake
  COMPATIBILITY SameMajorVersion)
# Windows: the export list too, from which an MSVC tool chain makes its own
# import library (vx_diva.lib).
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/exports/vx_diva.def DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT development)
endif()
install(FILES ${PROJECT_BINARY_DIR}/package/vx_diva-config.cmake
              ${PROJECT_BINARY_DIR}/package/vx_diva-config-version.cmake
        DESTINATION ${VX_DIVA_CMAKE_DIR} COMPONENT development)

install(TARGETS dssdk EXPORT vx_diva_sim_targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sim
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sim)
foreach(header ${VX_DIVA_SIM_HEADERS})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vx_diva/${folder} COMPONENT sim)
endforeach()
install(EXPORT vx_diva_sim_targets NAMESPACE vx_diva:: FILE vx_diva-sim-targets.cmake
        DESTINATION ${VX_DIVA_CMAKE_DIR} COMPONENT sim)

# The pkg-config files find the prefix from their own place (${pcfiledir}),
# so that they hold also when `cmake --install --prefix` picks another one.
set(VX_DIVA_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH VX_DIVA_PC_TO_PREFIX /prefix/${VX_DIVA_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" VX_DIVA_PC_TO_PREFIX "${VX_DIVA_PC_TO_PREFIX}")
foreach(pc vx_diva vx_diva-sim)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/package/${pc}.pc @ONLY)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/package/vx_diva.pc DESTINATION ${VX_DIVA_PC_DIR}
        COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/package/vx_diva-sim.pc DESTINATION ${VX_DIVA_PC_DIR}
        COMPONENT sim)

# The guides, as in the source tree: README.md beside a docs/ folder, so
# that the links between them hold where they are installed.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT development)
file(GLOB VX_DIVA_GUIDES ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${VX_DIVA_GUIDES} ${PROJECT_SOURCE_DIR}/docs/demo-timeline.svg
              ${PROJECT_SOURCE_DIR}/docs/demo-timeline.png
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT development)

# testkit: the test kit for applications' own tests (testkit/): the static
# library libvx_diva_testkit.a, its headers vx_diva/testkit/, the CMake
# target vx_diva::testkit (find_package(vx_diva COMPONENTS testkit)) and
# vx_diva-testkit.pc. It runs on the stand-in board and loads the module by
# name, so it wants the development and sim components beside it.
install(TARGETS vx_diva_testkit EXPORT vx_diva_testkit_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT testkit)
install(FILES ${VX_DIVA_TESTKIT_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vx_diva/testkit
        COMPONENT testkit)
install(EXPORT vx_diva_testkit_targets NAMESPACE vx_diva:: FILE vx_diva-testkit-targets.cmake
        DESTINATION ${VX_DIVA_CMAKE_DIR} COMPONENT testkit)
set(VX_DIVA_TESTKIT_PC_LIBS "")
if(NOT WIN32)
  set(VX_DIVA_TESTKIT_PC_LIBS "-ldl -pthread")
endif()
configure_file(cmake/vx_diva-testkit.pc.in ${PROJECT_BINARY_DIR}/package/vx_diva-testkit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/vx_diva-testkit.pc DESTINATION ${VX_DIVA_PC_DIR}
        COMPONENT testkit)
