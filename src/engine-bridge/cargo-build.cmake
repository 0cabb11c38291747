# Runs cargo for the bridge crate and copies the library into the build tree.
# Invoked by CMakeLists.txt with CARGO, MANIFEST, TARGET_DIR and OUTPUT set.
set(ENV{CARGO_TARGET_DIR} "${TARGET_DIR}")
execute_process(
  COMMAND "${CARGO}" build --locked --release --manifest-path "${MANIFEST}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cargo build of the engine bridge failed (${result})")
endif()
# Only a changed library gets a new time stamp, so an unchanged bridge relinks nothing.
file(COPY_FILE "${TARGET_DIR}/release/libcryptobridge.a" "${OUTPUT}" ONLY_IF_DIFFERENT)
