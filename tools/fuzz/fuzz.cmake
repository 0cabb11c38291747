# libFuzzer targets for the code that reads what arrives from outside: the gateway's frames, the
# registrar's pairing answer, the credentials file and the update archive. Off by default, clang only, and never
# registered with CTest. The sanitizer and coverage flags apply to every target of the build, so
# use a build folder of its own; tools/fuzz/run.sh configures, builds and runs them:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DK9_FUZZ=ON
#   cmake --build build-fuzz
option(K9_FUZZ "Build the libFuzzer targets in tools/fuzz (needs clang)" OFF)

if(K9_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "K9_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++); the fuzz targets are left out")
  else()
    # Only the libraries the parsers live in (and those below them) are built: no engine bridge,
    # no session or views, no tests.
    set(K9_FUZZ_LIBRARIES core platform telemetry protocol gateway)

    # Instrument the libraries too, so the fuzzer is guided by coverage inside the parsers, and let
    # memory errors and undefined behaviour stop the run. The function sanitizer is left out: clang
    # 14 cannot emit its checks for coroutines ("Cannot represent a difference across sections").
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                        -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)

    # k9_fuzz_<name> from each fuzz_<name>.cpp here, with seeds in seeds/<name> and a dictionary <name>.dict.
    file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fuzz_*.cpp)
    foreach(source ${fuzz_sources})
      get_filename_component(name ${source} NAME_WE)
      string(REGEX REPLACE "^fuzz_" "k9_fuzz_" target ${name})
      add_executable(${target} ${source})
      target_link_libraries(${target} PRIVATE k9_gateway k9_protocol)
      target_link_options(${target} PRIVATE -fsanitize=fuzzer)
      k9_warnings(${target})
    endforeach()

    # The update archive reader is built from its own sources: the updates library around it holds
    # views and the network code that this build leaves out.
    if(TARGET k9_fuzz_update_archive)
      pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
      target_sources(k9_fuzz_update_archive PRIVATE ${PROJECT_SOURCE_DIR}/src/updates/UpdateArchive.cpp
                                                    ${PROJECT_SOURCE_DIR}/src/updates/OwnerOnlyTree.cpp)
      target_link_libraries(k9_fuzz_update_archive PRIVATE PkgConfig::LIBARCHIVE)
    endif()
  endif()
endif()
