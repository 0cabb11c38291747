//! Status codes and the error type every entry point returns.

use std::fmt::Display;

use matrix_sdk_crypto::{CryptoStoreError, MegolmError, OlmError};
use matrix_sdk_sqlite::OpenStoreError;

/// The C header's numeric constants (`CB_*`), read from it by the build script.
#[allow(dead_code)]
pub mod header {
    include!(concat!(env!("OUT_DIR"), "/header_constants.rs"));
}

/// Numeric status shared with the C header; values never change meaning.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
#[repr(i32)]
pub enum Status {
    Ok = header::CB_OK,
    InvalidArgument = header::CB_ERR_INVALID_ARGUMENT,
    Store = header::CB_ERR_STORE,
    StoreKey = header::CB_ERR_STORE_KEY,
    AccountMismatch = header::CB_ERR_ACCOUNT_MISMATCH,
    Crypto = header::CB_ERR_CRYPTO,
    MissingRoomKey = header::CB_ERR_MISSING_ROOM_KEY,
    ResponseParse = header::CB_ERR_RESPONSE_PARSE,
    LoggerAlreadySet = header::CB_ERR_LOGGER_ALREADY_SET,
    Runtime = header::CB_ERR_RUNTIME,
    Panic = header::CB_ERR_PANIC,
}

#[derive(Debug)]
pub struct BridgeError {
    pub status: Status,
    pub text: String,
}

impl BridgeError {
    pub fn new(status: Status, text: impl Display) -> Self {
        Self {
            status,
            text: text.to_string(),
        }
    }

    pub fn invalid(text: impl Display) -> Self {
        Self::new(Status::InvalidArgument, text)
    }
}

pub type BridgeResult<T> = Result<T, BridgeError>;

impl From<serde_json::Error> for BridgeError {
    fn from(e: serde_json::Error) -> Self {
        Self::invalid(format!("invalid JSON: {e}"))
    }
}

impl From<matrix_sdk_common::ruma::IdParseError> for BridgeError {
    fn from(e: matrix_sdk_common::ruma::IdParseError) -> Self {
        Self::invalid(format!("invalid Matrix identifier: {e}"))
    }
}

impl From<CryptoStoreError> for BridgeError {
    fn from(e: CryptoStoreError) -> Self {
        let status = match e {
            CryptoStoreError::MismatchedAccount { .. } => Status::AccountMismatch,
            _ => Status::Store,
        };
        Self::new(status, e)
    }
}

impl From<OpenStoreError> for BridgeError {
    fn from(e: OpenStoreError) -> Self {
        // A cipher that cannot be imported means the key does not fit this store.
        let status = match e {
            OpenStoreError::InitCipher(_) => Status::StoreKey,
            _ => Status::Store,
        };
        Self::new(status, e)
    }
}

impl From<OlmError> for BridgeError {
    fn from(e: OlmError) -> Self {
        match e {
            OlmError::Store(inner) => inner.into(),
            other => Self::new(Status::Crypto, other),
        }
    }
}

impl From<MegolmError> for BridgeError {
    fn from(e: MegolmError) -> Self {
        match e {
            MegolmError::Store(inner) => inner.into(),
            MegolmError::MissingRoomKey(_) => Self::new(Status::MissingRoomKey, e),
            other => Self::new(Status::Crypto, other),
        }
    }
}
