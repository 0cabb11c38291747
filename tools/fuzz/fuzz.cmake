# libFuzzer targets for the code that reads what arrives from outside: the gateway's frames, the
# registrar's pairing and update answers, the credentials file, the update archive, pairing links,
# update manifests, agents' HTML cards and message markdown, room events and the plug-in's
# control-room answers. Off by default, clang only, and never registered with CTest. The sanitizer
# and coverage flags apply to every target of the build, so use a build folder of its own;
# tools/fuzz/run.sh configures, builds and runs them:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DK9_FUZZ=ON
#   cmake --build build-fuzz
#
# Every other build compiles the same targets with an ordinary main (ReplayMain.cpp) instead of
# libFuzzer, and CTest runs each once over its seeds (fuzz.<name>): a target that no longer builds,
# or a seed that breaks a promise, shows in every test run and not only in the fuzz stage.
option(K9_FUZZ "Build the libFuzzer targets in tools/fuzz (needs clang)" OFF)

# What each target needs beyond the gateway and protocol libraries. A parser of a higher layer
# that stands alone is compiled into its target from its own sources, so the fuzz build leaves
# that layer's views, web engine and media out.
set(k9_fuzz_pairing_link_SOURCES src/app/PairingLink.cpp)
set(k9_fuzz_update_manifest_SOURCES src/updates/UpdateManifest.cpp src/updates/MacUpdateResponse.cpp
    src/updates/VersionComparison.cpp src/updates/VersionPolicyAction.cpp)
set(k9_fuzz_update_manifest_LIBS OpenSSL::Crypto)
set(k9_fuzz_html_card_SOURCES src/chat/HtmlCardDocument.cpp src/chat/HtmlCardGuard.cpp)
set(k9_fuzz_inline_markdown_SOURCES src/chat/InlineMarkdown.cpp src/chat/ExternalLinks.h src/chat/ExternalLinks.cpp)
set(k9_fuzz_inline_markdown_LIBS Qt6::Gui Qt6::Qml)
set(k9_fuzz_room_events_LIBS k9_rooms)
set(k9_fuzz_control_results_LIBS k9_session)
# The update archive reader is built from its own sources: the updates library around it holds
# views and the network code that the fuzz build leaves out.
set(k9_fuzz_update_archive_SOURCES src/updates/UpdateArchive.cpp src/updates/LibArchive.cpp
    src/updates/OwnerOnlyTree.cpp)
set(k9_fuzz_update_archive_LIBS k9_libarchive)
file(GLOB K9_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fuzz_*.cpp)

# The executable `target` (k9_fuzz_<name>) from `source`, with what the table above names.
# A replay (k9_fuzz_<name>_replay) takes the same entries as its target.
function(k9_add_fuzz_executable target source)
  string(REGEX REPLACE "_replay$" "" entry ${target})
  if(entry STREQUAL k9_fuzz_update_archive)
    include(${PROJECT_SOURCE_DIR}/cmake/LibArchive.cmake)
  endif()
  set(extra_sources)
  foreach(extra ${${entry}_SOURCES})
    list(APPEND extra_sources ${PROJECT_SOURCE_DIR}/${extra})
  endforeach()
  add_executable(${target} ${source} ${extra_sources} ${ARGN})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE k9_gateway k9_protocol ${${entry}_LIBS})
  k9_warnings(${target})
endfunction()

# The replays of an ordinary build; called once the tests are enabled.
function(k9_add_fuzz_replays)
  foreach(source ${K9_FUZZ_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    string(REGEX REPLACE "^fuzz_" "" name ${name})
    k9_add_fuzz_executable(k9_fuzz_${name}_replay ${source} ${PROJECT_SOURCE_DIR}/tools/fuzz/ReplayMain.cpp)
    add_test(NAME fuzz.${name} COMMAND k9_fuzz_${name}_replay ${PROJECT_SOURCE_DIR}/tools/fuzz/seeds/${name})
    k9_test_environment(fuzz.${name} "${K9_TEST_ENVIRONMENT}")
  endforeach()
endfunction()

if(K9_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "K9_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++); the fuzz targets are left out")
  else()
    # Only the libraries the parsers live in (and those below them) are built: the room model with
    # the session beneath it (its engine bridge comes from the shared cargo target), no views, no
    # tests.
    set(K9_FUZZ_LIBRARIES core platform telemetry store protocol gateway engine-bridge session rooms)

    # Instrument the libraries too, so the fuzzer is guided by coverage inside the parsers, and let
    # memory errors and undefined behaviour stop the run. The function sanitizer is left out: clang
    # 14 cannot emit its checks for coroutines ("Cannot represent a difference across sections").
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                        -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)

    # k9_fuzz_<name> from each fuzz_<name>.cpp here, with seeds in seeds/<name> and a dictionary <name>.dict.
    foreach(source ${K9_FUZZ_SOURCES})
      get_filename_component(name ${source} NAME_WE)
      string(REGEX REPLACE "^fuzz_" "k9_fuzz_" target ${name})
      k9_add_fuzz_executable(${target} ${source})
      target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    endforeach()
  endif()
endif()
