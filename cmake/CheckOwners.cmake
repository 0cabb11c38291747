# Fails when a collaborator reaches back into the object that owns it. For every entry of OWNERS,
# "<folder>:<Owner>:<member>[:<other file allowed to include the owner>...]", no file in src/<folder>
# other than the owner's own (<Owner>.h, <Owner>.cpp, <Owner><Part>.cpp) may include <Owner>.h,
# call a setter of it through <member> ("<member>.set…", "<member>->set…") or emit its signals
# ("emit <member>.…"). A collaborator owns its state and signals; the owner composes them.
# Run as: cmake -DSOURCE_DIR=<repo> "-DOWNERS=<list>" -P CheckOwners.cmake
cmake_minimum_required(VERSION 3.25)
set(violations 0)
foreach(entry ${OWNERS})
  string(REPLACE ":" ";" fields "${entry}")
  list(POP_FRONT fields folder owner member)
  set(allowed ${fields})
  file(GLOB files ${SOURCE_DIR}/src/${folder}/*.h ${SOURCE_DIR}/src/${folder}/*.cpp)
  foreach(file ${files})
    get_filename_component(name ${file} NAME_WE)
    if(name MATCHES "^${owner}([A-Z][A-Za-z]*)?$" OR name IN_LIST allowed)
      continue()
    endif()
    file(RELATIVE_PATH where ${SOURCE_DIR} ${file})
    file(STRINGS ${file} lines REGEX
         "#[ \t]*include[ \t]*\"(${folder}/)?${owner}\\.h\"|[^A-Za-z0-9_]${member}(\\.|->)set[A-Z]|emit[ \t]+${member}(\\.|->)")
    foreach(line ${lines})
      string(STRIP "${line}" line)
      message(SEND_ERROR "${where}: reaches back into its owner ${owner}: ${line}")
      math(EXPR violations "${violations} + 1")
    endforeach()
  endforeach()
endforeach()
if(violations EQUAL 0)
  message(STATUS "owners: no collaborator reaches back into its owner")
endif()
