//! The one tokio runtime of the process.
//!
//! The engine is async; callers of the bridge are plain threads that expect
//! to block, so every call is `block_on` on a shared multi-thread runtime.
//! One runtime for the process means reopening a machine after a reconnect
//! does not spawn a fresh set of threads each time.

use std::sync::OnceLock;

use tokio::runtime::{Builder, Runtime};

use crate::error::{BridgeError, BridgeResult, Status};

static RUNTIME: OnceLock<Result<Runtime, String>> = OnceLock::new();

pub fn runtime() -> BridgeResult<&'static Runtime> {
    RUNTIME
        .get_or_init(|| {
            Builder::new_multi_thread()
                .worker_threads(2)
                .thread_name("cryptobridge")
                .enable_all()
                .build()
                .map_err(|e| e.to_string())
        })
        .as_ref()
        .map_err(|e| {
            BridgeError::new(
                Status::Runtime,
                format!("engine runtime failed to start: {e}"),
            )
        })
}

pub fn block_on<F: std::future::Future>(future: F) -> BridgeResult<F::Output> {
    Ok(runtime()?.block_on(future))
}
