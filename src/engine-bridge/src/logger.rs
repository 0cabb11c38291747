//! Forwards the engine's `tracing` output to one C callback.

use std::{
    ffi::{CString, c_char, c_void},
    io::{self, Write},
    sync::OnceLock,
};

use tracing_subscriber::{EnvFilter, fmt::MakeWriter};

use crate::error::{BridgeError, BridgeResult, Status};

pub type LogFn = extern "C" fn(user_data: *mut c_void, line: *const c_char);

/// The filter the engine's diagnostics are tuned to: its key and session
/// bookkeeping is only visible at trace level.
pub const DEFAULT_FILTER: &str = "matrix_sdk_crypto=trace,matrix_sdk_sqlite=debug";

#[derive(Clone, Copy)]
struct Sink {
    callback: LogFn,
    user_data: *mut c_void,
}

// The C side promises the callback may be called from any thread.
unsafe impl Send for Sink {}
unsafe impl Sync for Sink {}

static SINK: OnceLock<Sink> = OnceLock::new();

/// Collects one formatted event and hands it over once, when dropped, so the
/// callback sees exactly one call per event however the formatter writes.
pub struct LineWriter {
    sink: Sink,
    buffer: Vec<u8>,
}

impl Write for LineWriter {
    fn write(&mut self, bytes: &[u8]) -> io::Result<usize> {
        self.buffer.extend_from_slice(bytes);
        Ok(bytes.len())
    }

    fn flush(&mut self) -> io::Result<()> {
        Ok(())
    }
}

impl Drop for LineWriter {
    fn drop(&mut self) {
        while matches!(self.buffer.last(), Some(b'\n' | b'\r')) {
            self.buffer.pop();
        }
        if self.buffer.is_empty() {
            return;
        }
        // Interior NULs cannot cross the C boundary; nothing the engine logs
        // should contain one, but the line must not be lost if it does.
        let bytes: Vec<u8> = self
            .buffer
            .drain(..)
            .map(|b| if b == 0 { b' ' } else { b })
            .collect();
        if let Ok(line) = CString::new(bytes) {
            (self.sink.callback)(self.sink.user_data, line.as_ptr());
        }
    }
}

struct MakeLineWriter;

impl<'a> MakeWriter<'a> for MakeLineWriter {
    type Writer = LineWriter;

    fn make_writer(&'a self) -> Self::Writer {
        let sink = *SINK
            .get()
            .expect("logger sink is set before the subscriber exists");
        LineWriter {
            sink,
            buffer: Vec::with_capacity(256),
        }
    }
}

pub fn install(callback: LogFn, user_data: *mut c_void, filter: Option<&str>) -> BridgeResult<()> {
    let filter = match filter {
        Some(text) => EnvFilter::try_new(text)
            .map_err(|e| BridgeError::invalid(format!("invalid log filter: {e}")))?,
        None => EnvFilter::new(DEFAULT_FILTER),
    };
    if SINK
        .set(Sink {
            callback,
            user_data,
        })
        .is_err()
    {
        return Err(already_set());
    }
    tracing_subscriber::fmt()
        .with_env_filter(filter)
        .with_ansi(false)
        .without_time()
        .with_target(true)
        .with_writer(MakeLineWriter)
        .try_init()
        .map_err(|_| already_set())
}

fn already_set() -> BridgeError {
    BridgeError::new(
        Status::LoggerAlreadySet,
        "the engine log sink is already installed",
    )
}
