# `cmake --install` puts the two libraries, their public headers, a package
# configuration (find_package(qndb)) and pkg-config files (qndb, qnLib) under
# the install prefix.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS qnLib qndbLib EXPORT qndbTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The headers of the classes and functions that programs use, the contract
# (iqndb.ice and its generated iqndb.h, whose proxies the library exports)
# and what these headers include. The libraries' own headers (md5.h,
# connector.h, irdb.h, rdbOps.h, byte2Seq.h, ...) stay out: they would
# shadow a program's headers of the same names.
set(qndb_public_headers
  include/rdbData.h
  qnLib/byte2Val.h qnLib/byte2Rdb.h qnLib/byte2Fep.h
  qnLib/socketApi.h qnLib/tcpApi.h qnLib/udpApi.h qnLib/qnSocket.h
  qnLib/qnSerial.h qnLib/qnThread.h qnLib/qnFileLog.h qnLib/qnTools.h
  qndbLib/rdb.h qndbLib/evtTcp.h qndbLib/floatSdt.h qndbLib/encrypt.h qndbLib/rdbC.h)
list(TRANSFORM qndb_public_headers PREPEND ${PROJECT_SOURCE_DIR}/)
install(FILES ${qndb_public_headers} ${QNDB_GENERATED_DIR}/iqndb.h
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

# pkg-config files. Ice's folders appear only where the compiler does not
# search them anyway. The files name the prefix from the folder they lie in,
# as the CMake package does, so that a prefix moved after `cmake --install`
# still works.
set(QNDB_PC_ICE_CFLAGS "")
if(NOT QNDB_ICE_INCLUDE_DIR IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  set(QNDB_PC_ICE_CFLAGS "-I${QNDB_ICE_INCLUDE_DIR}")
endif()
get_filename_component(ice_lib_dir ${QNDB_ICE_LIBRARY} DIRECTORY)
set(QNDB_PC_ICE_LIBS "-lIce")
if(NOT ice_lib_dir IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
  set(QNDB_PC_ICE_LIBS "-L${ice_lib_dir} -lIce")
endif()
# prefix=${pcfiledir}/../.. (one step up per folder of the library path);
# a library folder given as an absolute path cannot move with the prefix,
# and its files name the prefix given to `cmake --install --prefix`.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(pc_prefix "\${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH pc_up /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(pc_prefix "\\\${pcfiledir}/${pc_up}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(pc_${dir} "\\\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
foreach(pc qnLib qndb)
  set(out ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc)
  install(CODE "
    set(prefix \"${pc_prefix}\")
    set(pc_LIBDIR \"${pc_LIBDIR}\")
    set(pc_INCLUDEDIR \"${pc_INCLUDEDIR}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    set(QNDB_PC_ICE_CFLAGS \"${QNDB_PC_ICE_CFLAGS}\")
    set(QNDB_PC_ICE_LIBS \"${QNDB_PC_ICE_LIBS}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in\" \"${out}\" @ONLY)")
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
