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
# The package names Ice by the imported target qndb::Ice, which its
# configuration file makes on the machine that uses it (QndbIce.cmake).
set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/qndb)
install(EXPORT qndbTargets NAMESPACE qndb:: DESTINATION ${cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qndbConfig.cmake.in
  ${CMAKE_BINARY_DIR}/qndbConfig.cmake
  INSTALL_DESTINATION ${cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qndbConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/qndbConfig.cmake ${CMAKE_BINARY_DIR}/qndbConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/QndbIce.cmake
  DESTINATION ${cmake_dir})
