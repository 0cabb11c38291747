//! Helpers for crossing the C boundary: strings in and out, and the guard
//! that turns errors and panics into a status.

use std::{
    any::Any,
    ffi::{CStr, CString, c_char},
    panic::{AssertUnwindSafe, catch_unwind},
};

use serde_json::Value;

use crate::error::{BridgeError, BridgeResult, Status};

/// Runs one entry point: clears `err`, runs `f` with panics caught, and
/// reports the outcome as a status with the error text in `err`.
pub fn guard(err: *mut *mut c_char, f: impl FnOnce() -> BridgeResult<()>) -> i32 {
    if !err.is_null() {
        unsafe { *err = std::ptr::null_mut() };
    }
    let (status, text) = match catch_unwind(AssertUnwindSafe(f)) {
        Ok(Ok(())) => return Status::Ok as i32,
        Ok(Err(e)) => (e.status, e.text),
        Err(payload) => (
            Status::Panic,
            format!("engine panicked: {}", panic_text(&*payload)),
        ),
    };
    if !err.is_null() {
        unsafe { *err = into_c(text) };
    }
    status as i32
}

fn panic_text(payload: &(dyn Any + Send)) -> String {
    if let Some(s) = payload.downcast_ref::<&str>() {
        (*s).to_owned()
    } else if let Some(s) = payload.downcast_ref::<String>() {
        s.clone()
    } else {
        "unknown panic".to_owned()
    }
}

/// Hands a string to C; the caller frees it with `cb_string_free`.
pub fn into_c(text: String) -> *mut c_char {
    let bytes: Vec<u8> = text
        .into_bytes()
        .into_iter()
        .map(|b| if b == 0 { b' ' } else { b })
        .collect();
    CString::new(bytes)
        .map(CString::into_raw)
        .unwrap_or(std::ptr::null_mut())
}

pub fn arg<'a>(ptr: *const c_char, name: &str) -> BridgeResult<&'a str> {
    if ptr.is_null() {
        return Err(BridgeError::invalid(format!("{name} is NULL")));
    }
    unsafe { CStr::from_ptr(ptr) }
        .to_str()
        .map_err(|_| BridgeError::invalid(format!("{name} is not UTF-8")))
}

pub fn optional_arg<'a>(ptr: *const c_char, name: &str) -> BridgeResult<Option<&'a str>> {
    if ptr.is_null() {
        Ok(None)
    } else {
        arg(ptr, name).map(Some)
    }
}

pub fn out_ptr(out: *mut *mut c_char) -> BridgeResult<()> {
    if out.is_null() {
        Err(BridgeError::invalid("output pointer is NULL"))
    } else {
        Ok(())
    }
}

pub fn put_json(out: *mut *mut c_char, value: &Value) -> BridgeResult<()> {
    out_ptr(out)?;
    let text = serde_json::to_string(value)
        .map_err(|e| BridgeError::new(Status::Crypto, format!("cannot serialize result: {e}")))?;
    unsafe { *out = into_c(text) };
    Ok(())
}
