# `cmake --install` puts the two libraries, their headers and a package
# configuration (find_package(qndb)) under the install prefix.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS qnLib qndbLib EXPORT qndbTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
file(GLOB public_headers
  ${PROJECT_SOURCE_DIR}/include/*.h
  ${PROJECT_SOURCE_DIR}/qnLib/*.h
  ${PROJECT_SOURCE_DIR}/qndbLib/*.h)
install(FILES ${public_headers} ${QNDB_GENERATED_DIR}/iqndb.h
              ${PROJECT_SOURCE_DIR}/include/iqndb.ice
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qndb)
install(EXPORT qndbTargets NAMESPACE qndb::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qndb)
file(WRITE ${CMAKE_BINARY_DIR}/qndbConfig.cmake.in [=[
@PACKAGE_INIT@
include(CMakeFindDependencyMacro)
find_dependency(Qt5 COMPONENTS Core)
find_dependency(ZLIB)
find_dependency(Threads)
include("${CMAKE_CURRENT_LIST_DIR}/qndbTargets.cmake")
]=])
configure_package_config_file(${CMAKE_BINARY_DIR}/qndbConfig.cmake.in
  ${CMAKE_BINARY_DIR}/qndbConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qndb)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qndbConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/qndbConfig.cmake ${CMAKE_BINARY_DIR}/qndbConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qndb)
