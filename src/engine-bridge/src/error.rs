//! Status codes and the error type every entry point returns.

use std::fmt::Display;

use matrix_sdk_crypto::{CryptoStoreError, MegolmError, OlmError};
use matrix_sdk_sqlite::OpenStoreError;

/// Numeric status shared with the C header; values never change meaning.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
#[repr(i32)]
pub enum Status {
    Ok = 0,
    InvalidArgument = 1,
    Store = 2,
    StoreKey = 3,
    AccountMismatch = 4,
    Crypto = 5,
    MissingRoomKey = 6,
    ResponseParse = 7,
    LoggerAlreadySet = 8,
    Runtime = 9,
    Panic = 10,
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
