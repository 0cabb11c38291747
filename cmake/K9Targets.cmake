# Shared rules for the project's targets.

function(k9_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(K9_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A globbed folder that gains a Q_OBJECT header re-runs CMake, but Ninja's moc step does not notice the
# new file; removing its stamp when the source list changes makes it run again.
function(k9_rerun_moc_on_new_files target sources)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
  if(EXISTS ${list_file})
    file(READ ${list_file} previous)
    if(NOT previous STREQUAL "${sources}")
      file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp
                  ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}_autogen.dir/ParseCache.txt)
    endif()
  endif()
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${sources}")
endfunction()

# One static library per subsystem folder: every .cpp/.h in the folder belongs to it, so
# adding a class means adding its two files. Headers are included as "subsystem/Class.h".
# A module of ours that nothing links, which the executable opens with dlopen from
# K9_PRIVATE_LIB_DIR beside its own folder, as installed: `k9_add_private_module(<target>
# <file name> <sources>...)`. It reaches the application only through the interfaces it is given.
function(k9_add_private_module name file_name)
  add_library(${name} MODULE ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${file_name}
    PREFIX ""
    SUFFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/src/${K9_PRIVATE_LIB_DIR})
  # A symbol of the application left for the loader to find would fail only when the module is
  # first opened. Under the sanitizers their runtime is the executable's, so the module leaves its
  # symbols to the loader.
  if(NOT K9_SANITIZE)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  k9_warnings(${name})
  install(TARGETS ${name} LIBRARY DESTINATION ${K9_PRIVATE_LIB_DIR})
endfunction()

function(k9_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${name} STATIC ${sources})
  k9_rerun_moc_on_new_files(${name} "${sources}")
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  k9_warnings(${name})
endfunction()

# What every unit test runs with (k9_test_environment adds the sanitizer options).
set(K9_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTWEBENGINE_DISABLE_SANDBOX=1")

# A test program's debug sections are most of its size and of the time taken to link it (about 40 MB
# and 14 s against 3 MB and 3 s), once for each of some two hundred programs; its failures are read
# from its output. The libraries and the application keep theirs; -DK9_TEST_DEBUG_INFO=ON keeps
# them in the tests too, for a debugger. A sanitizer build keeps its line tables for its reports.
option(K9_TEST_DEBUG_INFO "Keep debug information in the test programs" OFF)

# One test executable per tests/<subsystem>/tst_*.cpp, registered with CTest.
function(k9_add_tests subsystem)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(test_source ${tests})
    get_filename_component(test_name ${test_source} NAME_WE)
    add_executable(${test_name} ${test_source})
    target_link_libraries(${test_name} PRIVATE Qt6::Test k9_test_fakes ${ARG_LIBS})
    # Any test may reach the secret store, which opens its Secret Service client as the application
    # does, or play, record or film through the media module.
    add_dependencies(${test_name} k9_secretservice k9_media)
    k9_warnings(${test_name})
    if(NOT K9_TEST_DEBUG_INFO AND NOT K9_SANITIZE)
      target_link_options(${test_name} PRIVATE -Wl,--strip-debug)
    endif()
    add_test(NAME ${subsystem}.${test_name} COMMAND ${test_name})
    set_tests_properties(${subsystem}.${test_name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    k9_test_environment(${subsystem}.${test_name} "${K9_TEST_ENVIRONMENT}")
  endforeach()
endfunction()

# A library that carries a QML module: the folder's .cpp/.h files (types registered with QML_ELEMENT /
# QML_SINGLETON) and its qml/*.qml files, importable as `uri`. The plugin target is `<name>plugin`.
function(k9_add_qml_library name)
  cmake_parse_arguments(ARG "" "URI" "DEPS;QML_DEPENDENCIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(GLOB qml_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/qml/*.qml)
  qt_add_library(${name} STATIC)
  k9_rerun_moc_on_new_files(${name} "${sources}")
  qt_add_qml_module(${name}
    URI ${ARG_URI}
    VERSION 1.0
    SOURCES ${sources}
    QML_FILES ${qml_files}
    # Under the engine's default import path (Qt 6.4 searches "qrc:/qt-project.org/imports", not
    # the resource root), so any engine finds the module's qmldir and QML files without setup.
    RESOURCE_PREFIX /qt-project.org/imports
    # Its C++ types use QtQuick's value types (colours, fonts); tooling must know where they come from.
    # Modules of this project whose types its C++ types use are named in QML_DEPENDENCIES.
    DEPENDENCIES QtQuick ${ARG_QML_DEPENDENCIES}
  )
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC Qt6::Gui Qt6::Qml Qt6::Quick ${ARG_DEPS})
  k9_warnings(${name})
  k9_warnings(${name}plugin)
endfunction()
