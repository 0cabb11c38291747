//! Reads the numeric constants of the C header (status codes and request kinds), so that the Rust
//! side takes them from the one place the C++ side reads them too and the two cannot drift apart.

use std::{env, fs, path::PathBuf};

fn main() {
    let header = "include/cryptobridge.h";
    println!("cargo:rerun-if-changed={header}");
    let text = fs::read_to_string(header).expect("read the C header");

    let mut constants = String::new();
    for line in text.lines() {
        // Enumerator lines of the header: `    CB_NAME = <integer>,` with an optional comment.
        let code = line.split("/*").next().unwrap_or("").trim().trim_end_matches(',');
        let Some((name, value)) = code.split_once('=') else { continue };
        let (name, value) = (name.trim(), value.trim());
        if !name.starts_with("CB_") || !name.bytes().all(|b| b.is_ascii_uppercase() || b.is_ascii_digit() || b == b'_') {
            continue;
        }
        let value: i32 = value.parse().unwrap_or_else(|_| panic!("{name} in {header} is not an integer"));
        constants.push_str(&format!("pub const {name}: i32 = {value};\n"));
    }
    assert!(constants.contains("CB_OK") && constants.contains("CB_REQ_KEYS_QUERY"), "no constants found in {header}");

    let out = PathBuf::from(env::var("OUT_DIR").expect("OUT_DIR")).join("header_constants.rs");
    fs::write(out, constants).expect("write the header constants");
}
