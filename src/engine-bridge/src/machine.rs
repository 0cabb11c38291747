//! One engine: an `OlmMachine` over an encrypted SQLite store.

use std::{
    collections::BTreeMap,
    path::{Path, PathBuf},
    time::{Duration, Instant},
};

use matrix_sdk_common::deserialized_responses::ProcessedToDeviceEvent;
use matrix_sdk_common::ruma::{
    OneTimeKeyAlgorithm, OwnedUserId, RoomId, UInt, UserId,
    api::client::sync::sync_events::DeviceLists,
    events::{
        AnyMessageLikeEventContent, AnyToDeviceEvent, room::history_visibility::HistoryVisibility,
    },
    serde::Raw,
};
use matrix_sdk_crypto::{
    CollectStrategy, DecryptionSettings, EncryptionSettings, EncryptionSyncChanges, OlmMachine,
    store::types::{Changes, RoomSettings},
    types::{EventEncryptionAlgorithm, events::room::encrypted::EncryptedEvent},
};
use matrix_sdk_sqlite::SqliteCryptoStore;
use serde::Deserialize;
use serde_json::{Value, json, value::RawValue};
use zeroize::Zeroize;

use crate::{
    error::{BridgeError, BridgeResult},
    requests::{self, Kind},
    runtime::{block_on, runtime},
};

pub struct Machine {
    inner: OlmMachine,
    store_dir: PathBuf,
}

/// SQLite removes a database's "-wal" and "-shm" files when its last
/// connection closes. The store hands its connections to background threads
/// to close, so their disappearance is the one sign that it is really done.
fn wait_until_released(store_dir: &Path) {
    let deadline = Instant::now() + Duration::from_secs(5);
    let busy = || {
        std::fs::read_dir(store_dir).is_ok_and(|entries| {
            entries.flatten().any(|entry| {
                let name = entry.file_name();
                let name = name.to_string_lossy();
                name.ends_with("-wal") || name.ends_with("-shm")
            })
        })
    };
    while busy() && Instant::now() < deadline {
        std::thread::sleep(Duration::from_millis(5));
    }
}

fn user_ids(users_json: &str) -> BridgeResult<Vec<OwnedUserId>> {
    let users: Vec<String> = serde_json::from_str(users_json)?;
    // A malformed member id is the peer's problem, not a reason to refuse
    // the whole call: the engine never hears of it.
    Ok(users
        .into_iter()
        .filter_map(|u| UserId::parse(u).ok())
        .collect())
}

fn raw_json(raw_json: &str) -> BridgeResult<Value> {
    Ok(serde_json::from_str(raw_json)?)
}

/// The clear event {"type", "content"} of a decrypted event's full JSON.
fn clear_event(full_json: &str) -> BridgeResult<Value> {
    let full = raw_json(full_json)?;
    Ok(json!({
        "type": full.get("type").cloned().unwrap_or(Value::Null),
        "content": full.get("content").cloned().unwrap_or_else(|| json!({})),
    }))
}

/// The to-device part of a sync: either `{"events": [...]}` or a bare array.
fn to_device_events(text: &str) -> BridgeResult<Vec<Raw<AnyToDeviceEvent>>> {
    // Tried one after the other: raw JSON values cannot go through serde's untagged buffering.
    #[derive(Deserialize)]
    struct Wrapped {
        events: Vec<Raw<AnyToDeviceEvent>>,
    }
    if let Ok(wrapped) = serde_json::from_str::<Wrapped>(text) {
        return Ok(wrapped.events);
    }
    serde_json::from_str::<Vec<Raw<AnyToDeviceEvent>>>(text).map_err(|_| {
        BridgeError::invalid("to-device events must be {\"events\": [...]} or an array of events")
    })
}

#[derive(Deserialize)]
struct SyncChanges {
    #[serde(default)]
    changed: Vec<String>,
    #[serde(default)]
    left: Vec<String>,
    #[serde(default)]
    one_time_key_counts: BTreeMap<String, i64>,
    #[serde(default)]
    unused_fallback_key_types: Option<Vec<String>>,
    #[serde(default)]
    next_batch_token: Option<String>,
    decryption: DecryptionSettings,
}

#[derive(Deserialize)]
struct ShareSettings {
    #[serde(default = "megolm")]
    algorithm: String,
    rotation_period_secs: u64,
    rotation_period_msgs: u64,
    history_visibility: String,
    #[serde(default)]
    only_allow_trusted_devices: bool,
    #[serde(default)]
    error_on_verified_user_problem: bool,
}

fn megolm() -> String {
    EventEncryptionAlgorithm::MegolmV1AesSha2.to_string()
}

fn megolm_algorithm(name: &str) -> BridgeResult<EventEncryptionAlgorithm> {
    let algorithm = EventEncryptionAlgorithm::from(name);
    if algorithm != EventEncryptionAlgorithm::MegolmV1AesSha2 {
        return Err(BridgeError::invalid(format!(
            "unsupported room algorithm {name}"
        )));
    }
    Ok(algorithm)
}

impl Machine {
    pub fn open(user_id: &str, device_id: &str, store_dir: &str, key: &[u8]) -> BridgeResult<Self> {
        let user_id = UserId::parse(user_id)?;
        if device_id.is_empty() {
            return Err(BridgeError::invalid("device_id is empty"));
        }
        let device_id: matrix_sdk_common::ruma::OwnedDeviceId = device_id.into();
        let mut store_key = [0u8; 32];
        store_key.copy_from_slice(key);
        let opened = block_on(async {
            let store = SqliteCryptoStore::open_with_key(store_dir, Some(&store_key)).await?;
            let machine = OlmMachine::with_store(&user_id, &device_id, store, None).await?;
            Ok::<_, BridgeError>(machine)
        });
        store_key.zeroize();
        let opened = opened?;
        match opened {
            Ok(inner) => Ok(Self {
                inner,
                store_dir: PathBuf::from(store_dir),
            }),
            Err(e) => {
                // The half-opened store closes in the background; the caller may
                // well remove the folder next (another account's store, a lost key).
                wait_until_released(Path::new(store_dir));
                Err(e)
            }
        }
    }

    /// Closes the store's connections before returning, so the folder can be
    /// reopened, moved or removed at once. Dropping alone would leave them to
    /// close later on the runtime's blocking threads.
    pub fn close(machine: Box<Self>) {
        match runtime() {
            Ok(rt) => {
                // A store that fails to close cleanly is released all the same.
                let _ = rt.block_on(machine.inner.store().close());
                let store_dir = machine.store_dir.clone();
                {
                    let _entered = rt.enter();
                    drop(machine);
                }
                wait_until_released(&store_dir);
            }
            Err(_) => drop(machine),
        }
    }

    pub fn identity_keys(&self) -> Value {
        let keys = self.inner.identity_keys();
        json!({
            "ed25519": keys.ed25519.to_base64(),
            "curve25519": keys.curve25519.to_base64(),
        })
    }

    pub fn outgoing_requests(&self) -> BridgeResult<Value> {
        let requests = block_on(self.inner.outgoing_requests())??;
        let list: BridgeResult<Vec<Value>> = requests
            .iter()
            .map(requests::outgoing_request_to_json)
            .collect();
        Ok(Value::Array(list?))
    }

    pub fn mark_request_as_sent(
        &self,
        request_id: &str,
        kind: i32,
        body: &str,
    ) -> BridgeResult<()> {
        let kind = Kind::from_code(kind)?;
        let response = requests::parse_response(kind, body)?;
        let id: matrix_sdk_common::ruma::OwnedTransactionId = request_id.into();
        block_on(self.inner.mark_request_as_sent(&id, &response))??;
        Ok(())
    }

    pub fn receive_sync_changes(
        &self,
        to_device_json: &str,
        changes_json: &str,
    ) -> BridgeResult<Value> {
        let events = to_device_events(to_device_json)?;
        let changes: SyncChanges = serde_json::from_str(changes_json)?;

        let mut device_lists = DeviceLists::new();
        device_lists.changed = changes
            .changed
            .into_iter()
            .filter_map(|u| UserId::parse(u).ok())
            .collect();
        device_lists.left = changes
            .left
            .into_iter()
            .filter_map(|u| UserId::parse(u).ok())
            .collect();

        // A count the server left out means "unchanged": the engine only
        // touches the algorithms that are present, so an absent count never
        // looks like an empty server and never triggers a spurious upload.
        let counts: BTreeMap<OneTimeKeyAlgorithm, UInt> = changes
            .one_time_key_counts
            .into_iter()
            .map(|(algorithm, count)| {
                let count = UInt::try_from(count.clamp(0, i64::from(u32::MAX))).unwrap_or_default();
                (OneTimeKeyAlgorithm::from(algorithm), count)
            })
            .collect();
        let fallback: Option<Vec<OneTimeKeyAlgorithm>> = changes
            .unused_fallback_key_types
            .map(|types| types.into_iter().map(OneTimeKeyAlgorithm::from).collect());
        let token = changes.next_batch_token.filter(|t| !t.is_empty());

        let (processed, room_keys) = block_on(self.inner.receive_sync_changes(
            EncryptionSyncChanges {
                to_device_events: events,
                changed_devices: &device_lists,
                one_time_keys_counts: &counts,
                unused_fallback_keys: fallback.as_deref(),
                next_batch_token: token,
            },
            &changes.decryption,
        ))??;

        let mut to_device = Vec::with_capacity(processed.len());
        for event in &processed {
            let state = match event {
                ProcessedToDeviceEvent::Decrypted { .. } => "decrypted",
                ProcessedToDeviceEvent::UnableToDecrypt { .. } => "utd",
                ProcessedToDeviceEvent::PlainText(_) => "plain",
                ProcessedToDeviceEvent::Invalid(_) => "invalid",
            };
            let event = raw_json(event.as_raw().json().get()).unwrap_or(Value::Null);
            to_device.push(json!({ "state": state, "event": event }));
        }
        let infos: Vec<Value> = room_keys
            .iter()
            .map(|info| {
                json!({
                    "algorithm": info.algorithm.to_string(),
                    "room_id": info.room_id.as_str(),
                    "sender_key": info.sender_key.to_base64(),
                    "session_id": info.session_id,
                })
            })
            .collect();
        Ok(json!({ "to_device_events": to_device, "room_key_infos": infos }))
    }

    pub fn set_room_algorithm(&self, room_id: &str, algorithm: &str) -> BridgeResult<()> {
        let room_id = RoomId::parse(room_id)?;
        let algorithm = megolm_algorithm(algorithm)?;
        block_on(async {
            let store = self.inner.store();
            let existing: Option<RoomSettings> = store.get_room_settings(&room_id).await?;
            if existing.as_ref().is_some_and(|s| s.algorithm == algorithm) {
                return Ok(());
            }
            let mut settings = existing.unwrap_or_default();
            settings.algorithm = algorithm;
            let mut changes = Changes::default();
            changes.room_settings.insert(room_id.clone(), settings);
            store.save_changes(changes).await?;
            Ok::<_, BridgeError>(())
        })?
    }

    pub fn update_tracked_users(&self, users_json: &str) -> BridgeResult<()> {
        let users = user_ids(users_json)?;
        block_on(
            self.inner
                .update_tracked_users(users.iter().map(|u| u.as_ref())),
        )??;
        Ok(())
    }

    pub fn get_missing_sessions(&self, users_json: &str) -> BridgeResult<Value> {
        let users = user_ids(users_json)?;
        let request = block_on(
            self.inner
                .get_missing_sessions(users.iter().map(|u| u.as_ref())),
        )??;
        Ok(request
            .as_ref()
            .map(requests::claim_pair_to_json)
            .unwrap_or(Value::Null))
    }

    pub fn share_room_key(
        &self,
        room_id: &str,
        users_json: &str,
        settings_json: &str,
    ) -> BridgeResult<Value> {
        let room_id = RoomId::parse(room_id)?;
        let users = user_ids(users_json)?;
        let s: ShareSettings = serde_json::from_str(settings_json)?;
        let sharing_strategy = if s.only_allow_trusted_devices {
            CollectStrategy::OnlyTrustedDevices
        } else if s.error_on_verified_user_problem {
            CollectStrategy::ErrorOnVerifiedUserProblem
        } else {
            CollectStrategy::AllDevices
        };
        let settings = EncryptionSettings {
            algorithm: megolm_algorithm(&s.algorithm)?,
            rotation_period: Duration::from_secs(s.rotation_period_secs),
            rotation_period_msgs: s.rotation_period_msgs,
            history_visibility: HistoryVisibility::from(s.history_visibility.as_str()),
            sharing_strategy,
        };

        let requests = block_on(self.inner.share_room_key(
            &room_id,
            users.iter().map(|u| u.as_ref()),
            settings,
        ))??;
        let list: BridgeResult<Vec<Value>> = requests
            .iter()
            .map(|r| requests::to_device_to_json(r))
            .collect();
        Ok(Value::Array(list?))
    }

    pub fn encrypt(
        &self,
        room_id: &str,
        event_type: &str,
        content_json: &str,
    ) -> BridgeResult<Value> {
        let room_id = RoomId::parse(room_id)?;
        let content: Raw<AnyMessageLikeEventContent> = serde_json::from_str(content_json)?;
        if !content.json().get().trim_start().starts_with('{') {
            return Err(BridgeError::invalid("event content must be a JSON object"));
        }
        let result = block_on(
            self.inner
                .encrypt_room_event_raw(&room_id, event_type, &content),
        )??;
        raw_json(result.content.json().get())
    }

    pub fn decrypt_room_event(
        &self,
        event_json: &str,
        room_id: &str,
        settings_json: &str,
    ) -> BridgeResult<Value> {
        let event: Raw<EncryptedEvent> = serde_json::from_str(event_json)?;
        let room_id = RoomId::parse(room_id)?;
        let settings: DecryptionSettings = serde_json::from_str(settings_json)?;
        let decrypted = block_on(self.inner.decrypt_room_event(&event, &room_id, &settings))??;
        clear_event(decrypted.event.json().get())
    }

    /// Decrypts several events of one room at once: each on a task of its
    /// own on the engine's runtime, so the store lookups of one event overlap
    /// the work on another. One entry per event, in order: the clear event
    /// as `decrypt_room_event` gives it, as JSON text, or null for an event
    /// that does not decrypt (for any reason; the reason is not kept).
    pub fn decrypt_room_events(
        &self,
        events_json: &str,
        room_id: &str,
        settings_json: &str,
    ) -> BridgeResult<Value> {
        let events: Vec<Box<RawValue>> = serde_json::from_str(events_json)?;
        let room_id = RoomId::parse(room_id)?;
        let settings: DecryptionSettings = serde_json::from_str(settings_json)?;
        let rt = runtime()?;
        let tasks: Vec<_> = events
            .into_iter()
            .map(|event| {
                let machine = self.inner.clone();
                let room_id = room_id.clone();
                let settings = settings.clone();
                rt.spawn(async move {
                    let event: Raw<EncryptedEvent> = serde_json::from_str(event.get()).ok()?;
                    let decrypted = machine
                        .decrypt_room_event(&event, &room_id, &settings)
                        .await
                        .ok()?;
                    clear_event(decrypted.event.json().get()).ok()
                })
            })
            .collect();
        let results = rt.block_on(async move {
            let mut results = Vec::with_capacity(tasks.len());
            for task in tasks {
                // A task that panicked counts as an event that did not decrypt.
                let clear = task.await.ok().flatten();
                results.push(clear.map_or(Value::Null, |clear| Value::String(clear.to_string())));
            }
            results
        });
        Ok(Value::Array(results))
    }

    pub fn request_room_key(&self, event_json: &str, room_id: &str) -> BridgeResult<Value> {
        let event: Raw<EncryptedEvent> = serde_json::from_str(event_json)?;
        let room_id = RoomId::parse(room_id)?;
        let (cancellation, request) = block_on(self.inner.request_room_key(&event, &room_id))??;
        let cancellation = match cancellation {
            Some(c) => requests::outgoing_request_to_json(&c)?,
            None => Value::Null,
        };
        Ok(json!({
            "cancellation": cancellation,
            "key_request": requests::outgoing_request_to_json(&request)?,
        }))
    }

    pub fn get_user_devices(&self, user_id: &str, timeout_secs: u32) -> BridgeResult<Value> {
        let user_id = UserId::parse(user_id)?;
        let timeout = (timeout_secs > 0).then(|| Duration::from_secs(timeout_secs.into()));
        let devices = block_on(self.inner.get_user_devices(&user_id, timeout))??;
        let list: Vec<Value> = devices
            .devices()
            .map(|device| {
                let keys: serde_json::Map<String, Value> = device
                    .keys()
                    .iter()
                    .map(|(id, key)| (id.to_string(), json!(key.to_base64())))
                    .collect();
                let mut entry = json!({
                    "user_id": device.user_id().as_str(),
                    "device_id": device.device_id().as_str(),
                    "keys": keys,
                });
                if let Some(name) = device.display_name() {
                    entry["display_name"] = json!(name);
                }
                entry
            })
            .collect();
        Ok(Value::Array(list))
    }
}
