//! Outgoing requests as JSON objects, and server answers back into the
//! engine's response types.

use matrix_sdk_common::ruma::{
    OwnedTransactionId,
    api::{
        IncomingResponse,
        client::{
            backup::add_backup_keys::v3::Response as KeysBackupResponse,
            keys::{
                claim_keys::v3::{Request as KeysClaimRequest, Response as KeysClaimResponse},
                get_keys::v3::Response as KeysQueryResponse,
                upload_keys::v3::Response as KeysUploadResponse,
                upload_signatures::v3::Response as SignatureUploadResponse,
            },
            message::send_message_event::v3::Response as RoomMessageResponse,
            to_device::send_event_to_device::v3::Response as ToDeviceResponse,
        },
    },
    events::MessageLikeEventContent,
};
use matrix_sdk_crypto::types::requests::{
    AnyIncomingResponse, AnyOutgoingRequest, OutgoingRequest, ToDeviceRequest,
};
use serde_json::{Map, Value, json};

use crate::error::{BridgeError, BridgeResult, Status, header};

/// Kind codes of the C header. Zero is deliberately no kind.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
#[repr(i32)]
pub enum Kind {
    KeysQuery = header::CB_REQ_KEYS_QUERY,
    KeysClaim = header::CB_REQ_KEYS_CLAIM,
    KeysUpload = header::CB_REQ_KEYS_UPLOAD,
    ToDevice = header::CB_REQ_TO_DEVICE,
    SignatureUpload = header::CB_REQ_SIGNATURE_UPLOAD,
    KeysBackup = header::CB_REQ_KEYS_BACKUP,
    RoomMessage = header::CB_REQ_ROOM_MESSAGE,
}

impl Kind {
    pub fn from_code(code: i32) -> BridgeResult<Self> {
        Ok(match code {
            header::CB_REQ_KEYS_QUERY => Self::KeysQuery,
            header::CB_REQ_KEYS_CLAIM => Self::KeysClaim,
            header::CB_REQ_KEYS_UPLOAD => Self::KeysUpload,
            header::CB_REQ_TO_DEVICE => Self::ToDevice,
            header::CB_REQ_SIGNATURE_UPLOAD => Self::SignatureUpload,
            header::CB_REQ_KEYS_BACKUP => Self::KeysBackup,
            header::CB_REQ_ROOM_MESSAGE => Self::RoomMessage,
            _ => return Err(BridgeError::invalid(format!("unknown request kind {code}"))),
        })
    }
}

fn request(kind: Kind, request_id: &str, fields: Value) -> Value {
    let mut object = Map::new();
    object.insert("kind".into(), json!(kind as i32));
    object.insert("request_id".into(), json!(request_id));
    if let Value::Object(fields) = fields {
        // Absent optional parts (no device keys in a top-up upload, say) are
        // left out rather than written as null.
        object.extend(fields.into_iter().filter(|(_, v)| !v.is_null()));
    }
    Value::Object(object)
}

fn without_nulls(value: Value) -> Value {
    match value {
        Value::Object(map) => {
            Value::Object(map.into_iter().filter(|(_, v)| !v.is_null()).collect())
        }
        other => other,
    }
}

pub fn outgoing_to_json(request_id: &str, any: &AnyOutgoingRequest) -> BridgeResult<Value> {
    Ok(match any {
        AnyOutgoingRequest::KeysUpload(upload) => {
            let body = json!({
                "device_keys": upload.device_keys,
                "one_time_keys": upload.one_time_keys,
                "fallback_keys": upload.fallback_keys,
            });
            request(
                Kind::KeysUpload,
                request_id,
                json!({ "body": without_nulls(body) }),
            )
        }
        AnyOutgoingRequest::KeysQuery(query) => {
            let users: Vec<String> = query.device_keys.keys().map(|u| u.to_string()).collect();
            request(Kind::KeysQuery, request_id, json!({ "users": users }))
        }
        AnyOutgoingRequest::KeysClaim(claim) => keys_claim_to_json(request_id, claim),
        AnyOutgoingRequest::ToDeviceRequest(to_device) => to_device_to_json(to_device)?,
        AnyOutgoingRequest::SignatureUpload(upload) => request(
            Kind::SignatureUpload,
            request_id,
            json!({ "body": serde_json::to_value(&upload.signed_keys)? }),
        ),
        AnyOutgoingRequest::RoomMessage(message) => request(
            Kind::RoomMessage,
            request_id,
            json!({
                "room_id": message.room_id.as_str(),
                "event_type": message.content.event_type().to_string(),
                "content": serde_json::to_value(&message.content)?,
            }),
        ),
    })
}

pub fn outgoing_request_to_json(r: &OutgoingRequest) -> BridgeResult<Value> {
    outgoing_to_json(r.request_id().as_str(), r.request())
}

pub fn to_device_to_json(r: &ToDeviceRequest) -> BridgeResult<Value> {
    Ok(request(
        Kind::ToDevice,
        r.txn_id.as_str(),
        json!({
            "event_type": r.event_type.to_string(),
            "body": serde_json::to_value(&r.messages)?,
        }),
    ))
}

pub fn keys_claim_to_json(request_id: &str, claim: &KeysClaimRequest) -> Value {
    let mut users = Map::new();
    for (user, devices) in &claim.one_time_keys {
        let devices: Map<String, Value> = devices
            .iter()
            .map(|(device, algorithm)| (device.to_string(), json!(algorithm.to_string())))
            .collect();
        users.insert(user.to_string(), Value::Object(devices));
    }
    request(
        Kind::KeysClaim,
        request_id,
        json!({ "one_time_keys": users }),
    )
}

pub fn claim_pair_to_json(pair: &(OwnedTransactionId, KeysClaimRequest)) -> Value {
    keys_claim_to_json(pair.0.as_str(), &pair.1)
}

/// A server answer parsed into the response type of its kind.
pub enum OwnedResponse {
    KeysQuery(KeysQueryResponse),
    KeysClaim(KeysClaimResponse),
    KeysUpload(KeysUploadResponse),
    ToDevice(ToDeviceResponse),
    SignatureUpload(SignatureUploadResponse),
    KeysBackup(KeysBackupResponse),
    RoomMessage(RoomMessageResponse),
}

impl<'a> From<&'a OwnedResponse> for AnyIncomingResponse<'a> {
    fn from(r: &'a OwnedResponse) -> Self {
        match r {
            OwnedResponse::KeysQuery(r) => AnyIncomingResponse::KeysQuery(r),
            OwnedResponse::KeysClaim(r) => AnyIncomingResponse::KeysClaim(r),
            OwnedResponse::KeysUpload(r) => AnyIncomingResponse::KeysUpload(r),
            OwnedResponse::ToDevice(r) => AnyIncomingResponse::ToDevice(r),
            OwnedResponse::SignatureUpload(r) => AnyIncomingResponse::SignatureUpload(r),
            OwnedResponse::KeysBackup(r) => AnyIncomingResponse::KeysBackup(r),
            OwnedResponse::RoomMessage(r) => AnyIncomingResponse::RoomMessage(r),
        }
    }
}

fn parse<R: IncomingResponse>(body: &str) -> BridgeResult<R> {
    let http = http::Response::builder()
        .status(200)
        .body(body.as_bytes().to_vec())
        .map_err(|e| BridgeError::new(Status::ResponseParse, e))?;
    R::try_from_http_response(http).map_err(|e| {
        BridgeError::new(
            Status::ResponseParse,
            format!("unusable response body: {e}"),
        )
    })
}

pub fn parse_response(kind: Kind, body: &str) -> BridgeResult<OwnedResponse> {
    Ok(match kind {
        Kind::KeysQuery => OwnedResponse::KeysQuery(parse(body)?),
        Kind::KeysClaim => OwnedResponse::KeysClaim(parse(body)?),
        Kind::KeysUpload => OwnedResponse::KeysUpload(parse(body)?),
        Kind::ToDevice => OwnedResponse::ToDevice(parse(body)?),
        Kind::SignatureUpload => OwnedResponse::SignatureUpload(parse(body)?),
        Kind::KeysBackup => OwnedResponse::KeysBackup(parse(body)?),
        Kind::RoomMessage => OwnedResponse::RoomMessage(parse(body)?),
    })
}
