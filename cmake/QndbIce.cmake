# ZeroC Ice as the imported target qndb::Ice: its library and the folder of
# Ice/Ice.h, wherever this machine keeps them (Debian's Ice ships no CMake
# package). Read by this project and by the installed qndbConfig.cmake; sets
# QNDB_ICE_FOUND.
if(NOT TARGET qndb::Ice)
  find_library(QNDB_ICE_LIBRARY NAMES Ice)
  find_path(QNDB_ICE_INCLUDE_DIR Ice/Ice.h)
  if(QNDB_ICE_LIBRARY AND QNDB_ICE_INCLUDE_DIR)
    add_library(qndb::Ice UNKNOWN IMPORTED)
    set_target_properties(qndb::Ice PROPERTIES
      IMPORTED_LOCATION "${QNDB_ICE_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${QNDB_ICE_INCLUDE_DIR}")
  endif()
endif()
if(TARGET qndb::Ice)
  set(QNDB_ICE_FOUND TRUE)
else()
  set(QNDB_ICE_FOUND FALSE)
endif()
