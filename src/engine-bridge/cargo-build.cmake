# Runs cargo for the bridge crate and copies the library into the build tree.
# Invoked by CMakeLists.txt with CARGO, MANIFEST, TARGET_DIR and OUTPUT set.
#
# Cargo keeps a single build of this crate in the shared target folder for every checkout on the
# machine and judges it fresh by file times alone, so a checkout whose sources are older than the
# last build elsewhere would link the other checkout's code. A digest of the crate's sources, read
# by the crate at compile time, makes cargo rebuild whenever the sources differ from the last build.
get_filename_component(crate_dir "${MANIFEST}" DIRECTORY)
file(GLOB_RECURSE crate_files "${crate_dir}/src/*.rs")
list(SORT crate_files)
list(APPEND crate_files "${crate_dir}/Cargo.toml" "${crate_dir}/Cargo.lock" "${crate_dir}/build.rs"
                        "${crate_dir}/include/cryptobridge.h")
set(digest_input "")
foreach(path IN LISTS crate_files)
  file(SHA256 "${path}" file_digest)
  file(RELATIVE_PATH relative "${crate_dir}" "${path}")
  string(APPEND digest_input "${relative} ${file_digest}\n")
endforeach()
string(SHA256 source_digest "${digest_input}")
set(ENV{KESTREL9_BRIDGE_SOURCE_DIGEST} "${source_digest}")

set(ENV{CARGO_TARGET_DIR} "${TARGET_DIR}")
execute_process(
  COMMAND "${CARGO}" build --locked --release --manifest-path "${MANIFEST}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cargo build of the engine bridge failed (${result})")
endif()
# Only a changed library gets a new time stamp, so an unchanged bridge relinks nothing.
file(COPY_FILE "${TARGET_DIR}/release/libcryptobridge.a" "${OUTPUT}" ONLY_IF_DIFFERENT)
