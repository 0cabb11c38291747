# libFuzzer targets for the code that reads what the gateway pushes. Off by default, clang only,
# and never registered with CTest. The sanitizer and coverage flags apply to every target of the
# build, so use a build folder of its own:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DK9_FUZZ=ON
#   cmake --build build-fuzz --target k9_fuzz_sync_frames
option(K9_FUZZ "Build the libFuzzer targets in tools/fuzz (needs clang)" OFF)

if(K9_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "K9_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++); the fuzz targets are left out")
  else()
    # Instrument the libraries too, so the fuzzer is guided by coverage inside the parsers,
    # and let memory errors and undefined behaviour stop the run.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)

    add_executable(k9_fuzz_sync_frames ${CMAKE_CURRENT_LIST_DIR}/fuzz_sync_frames.cpp)
    target_link_libraries(k9_fuzz_sync_frames PRIVATE k9_gateway k9_protocol)
    target_link_options(k9_fuzz_sync_frames PRIVATE -fsanitize=fuzzer)
    k9_warnings(k9_fuzz_sync_frames)
  endif()
endif()
