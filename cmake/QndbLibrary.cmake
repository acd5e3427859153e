# qndb_add_library(<name> SOURCES <files> [HOOKED <files>] [INCLUDES <dirs>]
#                  [LINKS <libraries>] [DEPENDS <targets>] [LINK_OPTIONS <options>])
#
# Makes two shared libraries from the same sources: <name>, the one that is
# installed, and <name>Test, the one that the tests and benchmarks link.
# Test seams (functions in namespace qndb::testhooks, declared and defined
# between `#ifdef QNDB_TESTHOOKS` and `#endif`) exist only in <name>Test:
# the files listed under HOOKED, which define seams, are compiled once for
# each library, with QNDB_TESTHOOKS for <name>Test; the objects of every
# other file serve both. A file that gains a seam joins HOOKED (configuring
# stops at a .cpp file that names QNDB_TESTHOOKS and is not listed). Without
# HOOKED files, <name>Test is another name of <name>.
#
# INCLUDES and LINKS are the public include directories and libraries of
# both; in <name>Test, a library of this project that has a test variant is
# replaced by it (qnLib by qnLibTest).
function(qndb_add_library name)
  cmake_parse_arguments(L "" "" "SOURCES;HOOKED;INCLUDES;LINKS;DEPENDS;LINK_OPTIONS" ${ARGN})
  foreach(src ${L_SOURCES})
    # Generated files (in the build tree) hold no seam.
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${src}" generated)
    if(src MATCHES "\\.cpp$" AND NOT generated AND NOT src IN_LIST L_HOOKED)
      file(STRINGS ${src} seam REGEX "QNDB_TESTHOOKS" LIMIT_COUNT 1)
      if(seam)
        message(FATAL_ERROR "${src} defines test seams: list it under HOOKED of ${name}")
      endif()
    endif()
  endforeach()
  if(NOT L_HOOKED)
    add_library(${name} SHARED ${L_SOURCES})
    set(variants ${name})
    add_library(${name}Test ALIAS ${name})
  else()
    set(shared ${L_SOURCES})
    list(REMOVE_ITEM shared ${L_HOOKED})
    add_library(${name}_objects OBJECT ${shared})
    target_compile_definitions(${name}_objects PRIVATE ${name}_EXPORTS)
    target_include_directories(${name}_objects PRIVATE ${L_INCLUDES})
    target_link_libraries(${name}_objects PRIVATE ${L_LINKS})
    if(L_DEPENDS)
      add_dependencies(${name}_objects ${L_DEPENDS})
    endif()
    add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects> ${L_HOOKED})
    # Built only for the tests and benchmarks that link it.
    add_library(${name}Test SHARED EXCLUDE_FROM_ALL $<TARGET_OBJECTS:${name}_objects> ${L_HOOKED})
    set_target_properties(${name}Test PROPERTIES DEFINE_SYMBOL ${name}_EXPORTS)
    target_compile_definitions(${name}Test PUBLIC QNDB_TESTHOOKS)
    set(variants ${name} ${name}Test)
  endif()
  foreach(t ${variants})
    set(links ${L_LINKS})
    if(t STREQUAL "${name}Test")
      set(links "")
      foreach(lib ${L_LINKS})
        if(TARGET ${lib}Test)
          set(lib ${lib}Test)
        endif()
        list(APPEND links ${lib})
      endforeach()
    endif()
    target_include_directories(${t} PUBLIC ${L_INCLUDES})
    target_link_libraries(${t} PUBLIC ${links})
    if(L_LINK_OPTIONS)
      target_link_options(${t} PRIVATE ${L_LINK_OPTIONS})
    endif()
    if(L_DEPENDS)
      add_dependencies(${t} ${L_DEPENDS})
    endif()
  endforeach()
endfunction()
