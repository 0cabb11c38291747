# libarchive's headers and the name its library is opened by: the update archive reader opens the
# library when it first reads an archive (LibArchive), so nothing links it.
if(NOT TARGET k9_libarchive)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBARCHIVE REQUIRED libarchive)
  set(K9_LIBARCHIVE_SONAME libarchive.so.13)
  find_file(k9_libarchive_library ${K9_LIBARCHIVE_SONAME} PATHS ${LIBARCHIVE_LIBDIR} NO_DEFAULT_PATH)
  if(NOT k9_libarchive_library)
    message(FATAL_ERROR "${K9_LIBARCHIVE_SONAME} not found in ${LIBARCHIVE_LIBDIR}: the update archive reader opens "
                        "libarchive by that name")
  endif()
  add_library(k9_libarchive INTERFACE)
  target_include_directories(k9_libarchive INTERFACE ${LIBARCHIVE_INCLUDE_DIRS})
  target_compile_definitions(k9_libarchive INTERFACE K9_LIBARCHIVE_SONAME="${K9_LIBARCHIVE_SONAME}")
  target_link_libraries(k9_libarchive INTERFACE ${CMAKE_DL_LIBS})
endif()
