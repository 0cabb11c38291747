//! C ABI over matrix-sdk-crypto's `OlmMachine` with its SQLite store.
//!
//! JSON text goes in and out; every function returns a status and, on
//! failure, an error text the caller frees with `cb_string_free`. No entry
//! point lets a panic cross into C: server answers and peer events are
//! outside input and must never abort the application.
//!
//! # Safety
//!
//! Every pointer argument is NULL (rejected where not allowed) or valid for
//! the call: NUL-terminated strings, a machine from `cb_machine_open` not yet
//! freed, writable result slots, and `key_len` readable bytes at `key`.

// The contract above holds for every entry point alike.
#![allow(clippy::missing_safety_doc)]

mod error;
mod ffi;
mod logger;
mod machine;
mod requests;
mod runtime;

use std::ffi::{c_char, c_void};

use error::BridgeError;
use ffi::{arg, guard, into_c, optional_arg, out_ptr, put_json};
use machine::Machine;
use serde_json::json;

// Read only so that cargo notices when the build passes a different digest of these sources:
// see cargo-build.cmake for why a shared target folder needs it.
const _: Option<&str> = option_env!("KESTREL9_BRIDGE_SOURCE_DIGEST");

/// Bumped whenever a signature or a JSON shape of the header changes.
const ABI_VERSION: u32 = 1;

pub type CbMachine = Machine;

#[unsafe(no_mangle)]
pub extern "C" fn cb_abi_version() -> u32 {
    ABI_VERSION
}

#[unsafe(no_mangle)]
pub extern "C" fn cb_versions_json() -> *mut c_char {
    std::panic::catch_unwind(|| {
        let versions = json!({
            "bridge": env!("CARGO_PKG_VERSION"),
            "abi": ABI_VERSION,
            "matrix_sdk_crypto": matrix_sdk_crypto::VERSION,
            "vodozemac": matrix_sdk_crypto::vodozemac::VERSION,
        });
        into_c(versions.to_string())
    })
    .unwrap_or(std::ptr::null_mut())
}

#[unsafe(no_mangle)]
pub unsafe extern "C" fn cb_string_free(s: *mut c_char) {
    if !s.is_null() {
        drop(unsafe { std::ffi::CString::from_raw(s) });
    }
}

#[unsafe(no_mangle)]
pub unsafe extern "C" fn cb_set_logger(
    callback: Option<logger::LogFn>,
    user_data: *mut c_void,
    filter: *const c_char,
    err: *mut *mut c_char,
) -> i32 {
    guard(err, || {
        let callback = callback.ok_or_else(|| BridgeError::invalid("log callback is NULL"))?;
        logger::install(callback, user_data, optional_arg(filter, "filter")?)
    })
}

fn machine<'a>(m: *mut CbMachine) -> Result<&'a Machine, BridgeError> {
    if m.is_null() {
        Err(BridgeError::invalid("machine is NULL"))
    } else {
        Ok(unsafe { &*m })
    }
}

#[unsafe(no_mangle)]
pub unsafe extern "C" fn cb_machine_open(
    user_id: *const c_char,
    device_id: *const c_char,
    store_dir: *const c_char,
    key: *const u8,
    key_len: usize,
    out: *mut *mut CbMachine,
    err: *mut *mut c_char,
) -> i32 {
    guard(err, || {
        if out.is_null() {
            return Err(BridgeError::invalid("output pointer is NULL"));
        }
        unsafe { *out = std::ptr::null_mut() };
        if key.is_null() || key_len != 32 {
            return Err(BridgeError::invalid("the store key must be 32 bytes"));
        }
        let key = unsafe { std::slice::from_raw_parts(key, key_len) };
        let opened = Machine::open(
            arg(user_id, "user_id")?,
            arg(device_id, "device_id")?,
            arg(store_dir, "store_dir")?,
            key,
        )?;
        unsafe { *out = Box::into_raw(Box::new(opened)) };
        Ok(())
    })
}

#[unsafe(no_mangle)]
pub unsafe extern "C" fn cb_machine_free(m: *mut CbMachine) {
    if m.is_null() {
        return;
    }
    let _ = std::panic::catch_unwind(std::panic::AssertUnwindSafe(|| {
        Machine::close(unsafe { Box::from_raw(m) })
    }));
}

#[unsafe(no_mangle)]
pub unsafe extern "C" fn cb_identity_keys(
    m: *mut CbMachine,
    out: *mut *mut c_char,
    err: *mut *mut c_char,
) -> i32 {
    guard(err, || {
        out_ptr(out)?;
        put_json(out, &machine(m)?.identity_keys())
    })
}

#[unsafe(no_mangle)]
pub unsafe extern "C" fn cb_outgoing_requests(
    m: *mut CbMachine,
    out: *mut *mut c_char,
    err: *mut *mut c_char,
) -> i32 {
    guard(err, || {
        out_ptr(out)?;
        put_json(out, &machine(m)?.outgoing_requests()?)
    })
}

#[unsafe(no_mangle)]
pub unsafe extern "C" fn cb_mark_request_as_sent(
    m: *mut CbMachine,
    request_id: *const c_char,
    kind: i32,
    response_body: *const c_char,
    err: *mut *mut c_char,
) -> i32 {
    guard(err, || {
        machine(m)?.mark_request_as_sent(
            arg(request_id, "request_id")?,
            kind,
            arg(response_body, "response_body")?,
        )
    })
}

#[unsafe(no_mangle)]
pub unsafe extern "C" fn cb_receive_sync_changes(
    m: *mut CbMachine,
    to_device_json: *const c_char,
    changes_json: *const c_char,
    out: *mut *mut c_char,
    err: *mut *mut c_char,
) -> i32 {
    guard(err, || {
        out_ptr(out)?;
        let result = machine(m)?.receive_sync_changes(
            arg(to_device_json, "to_device_json")?,
            arg(changes_json, "changes_json")?,
        )?;
        put_json(out, &result)
    })
}

#[unsafe(no_mangle)]
pub unsafe extern "C" fn cb_set_room_algorithm(
    m: *mut CbMachine,
    room_id: *const c_char,
    algorithm: *const c_char,
    err: *mut *mut c_char,
) -> i32 {
    guard(err, || {
        machine(m)?.set_room_algorithm(arg(room_id, "room_id")?, arg(algorithm, "algorithm")?)
    })
}

#[unsafe(no_mangle)]
pub unsafe extern "C" fn cb_update_tracked_users(
    m: *mut CbMachine,
    users_json: *const c_char,
    err: *mut *mut c_char,
) -> i32 {
    guard(err, || {
        machine(m)?.update_tracked_users(arg(users_json, "users_json")?)
    })
}

#[unsafe(no_mangle)]
pub unsafe extern "C" fn cb_get_missing_sessions(
    m: *mut CbMachine,
    users_json: *const c_char,
    out: *mut *mut c_char,
    err: *mut *mut c_char,
) -> i32 {
    guard(err, || {
        out_ptr(out)?;
        put_json(
            out,
            &machine(m)?.get_missing_sessions(arg(users_json, "users_json")?)?,
        )
    })
}

#[unsafe(no_mangle)]
pub unsafe extern "C" fn cb_share_room_key(
    m: *mut CbMachine,
    room_id: *const c_char,
    users_json: *const c_char,
    settings_json: *const c_char,
    out: *mut *mut c_char,
    err: *mut *mut c_char,
) -> i32 {
    guard(err, || {
        out_ptr(out)?;
        let requests = machine(m)?.share_room_key(
            arg(room_id, "room_id")?,
            arg(users_json, "users_json")?,
            arg(settings_json, "settings_json")?,
        )?;
        put_json(out, &requests)
    })
}

#[unsafe(no_mangle)]
pub unsafe extern "C" fn cb_encrypt(
    m: *mut CbMachine,
    room_id: *const c_char,
    event_type: *const c_char,
    content_json: *const c_char,
    out: *mut *mut c_char,
    err: *mut *mut c_char,
) -> i32 {
    guard(err, || {
        out_ptr(out)?;
        let content = machine(m)?.encrypt(
            arg(room_id, "room_id")?,
            arg(event_type, "event_type")?,
            arg(content_json, "content_json")?,
        )?;
        put_json(out, &content)
    })
}

#[unsafe(no_mangle)]
pub unsafe extern "C" fn cb_decrypt_room_event(
    m: *mut CbMachine,
    event_json: *const c_char,
    room_id: *const c_char,
    settings_json: *const c_char,
    out: *mut *mut c_char,
    err: *mut *mut c_char,
) -> i32 {
    guard(err, || {
        out_ptr(out)?;
        let clear = machine(m)?.decrypt_room_event(
            arg(event_json, "event_json")?,
            arg(room_id, "room_id")?,
            arg(settings_json, "settings_json")?,
        )?;
        put_json(out, &clear)
    })
}

#[unsafe(no_mangle)]
pub unsafe extern "C" fn cb_decrypt_room_events(
    m: *mut CbMachine,
    events_json: *const c_char,
    room_id: *const c_char,
    settings_json: *const c_char,
    out: *mut *mut c_char,
    err: *mut *mut c_char,
) -> i32 {
    guard(err, || {
        out_ptr(out)?;
        let clear = machine(m)?.decrypt_room_events(
            arg(events_json, "events_json")?,
            arg(room_id, "room_id")?,
            arg(settings_json, "settings_json")?,
        )?;
        put_json(out, &clear)
    })
}

#[unsafe(no_mangle)]
pub unsafe extern "C" fn cb_request_room_key(
    m: *mut CbMachine,
    event_json: *const c_char,
    room_id: *const c_char,
    out: *mut *mut c_char,
    err: *mut *mut c_char,
) -> i32 {
    guard(err, || {
        out_ptr(out)?;
        let pair = machine(m)?
            .request_room_key(arg(event_json, "event_json")?, arg(room_id, "room_id")?)?;
        put_json(out, &pair)
    })
}

#[unsafe(no_mangle)]
pub unsafe extern "C" fn cb_get_user_devices(
    m: *mut CbMachine,
    user_id: *const c_char,
    timeout_secs: u32,
    out: *mut *mut c_char,
    err: *mut *mut c_char,
) -> i32 {
    guard(err, || {
        out_ptr(out)?;
        put_json(
            out,
            &machine(m)?.get_user_devices(arg(user_id, "user_id")?, timeout_secs)?,
        )
    })
}
