/*
 * C interface of the encryption-engine bridge (matrix-sdk-crypto's
 * OlmMachine over an encrypted SQLite store).
 *
 * Conventions:
 * - Every int32_t function returns a cb_status. On failure *err (when err is
 *   not NULL) receives an error text; on success it is set to NULL.
 * - Every char* the bridge hands out (results and error texts) belongs to the
 *   caller and is released with cb_string_free.
 * - Text arguments are NUL-terminated UTF-8. JSON goes in and out as text.
 * - Calls block until the engine is done. A machine may be used from any
 *   thread, but callers are expected to run one call at a time per machine.
 * - No call aborts the process: a panic inside the engine comes back as
 *   CB_ERR_PANIC, after which the machine should be freed and reopened.
 */
#ifndef CRYPTOBRIDGE_H
#define CRYPTOBRIDGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cb_machine cb_machine;

enum cb_status {
    CB_OK = 0,
    CB_ERR_INVALID_ARGUMENT = 1,  /* NULL, bad UTF-8 or JSON, bad Matrix id, unknown kind */
    CB_ERR_STORE = 2,             /* opening or using the SQLite store failed */
    CB_ERR_STORE_KEY = 3,         /* the key does not open this store */
    CB_ERR_ACCOUNT_MISMATCH = 4,  /* the store belongs to another user or device */
    CB_ERR_CRYPTO = 5,            /* Olm/Megolm failure and other engine errors */
    CB_ERR_MISSING_ROOM_KEY = 6,  /* decrypt: no room key for the event's session */
    CB_ERR_RESPONSE_PARSE = 7,    /* mark_request_as_sent: body unusable for that kind */
    CB_ERR_LOGGER_ALREADY_SET = 8,
    CB_ERR_RUNTIME = 9,           /* the engine's thread pool could not start */
    CB_ERR_PANIC = 10             /* the engine panicked; free and reopen the machine */
};

/* Kinds of outgoing requests, as found in each request's "kind" and passed
 * back to cb_mark_request_as_sent. */
enum cb_request_kind {
    CB_REQ_KEYS_QUERY = 1,
    CB_REQ_KEYS_CLAIM = 2,
    CB_REQ_KEYS_UPLOAD = 3,
    CB_REQ_TO_DEVICE = 4,
    CB_REQ_SIGNATURE_UPLOAD = 5,
    CB_REQ_KEYS_BACKUP = 6,
    CB_REQ_ROOM_MESSAGE = 7
};

/* One formatted engine log line, without trailing newline, valid only during
 * the call. Called from any thread, possibly concurrently; it must neither
 * call back into the bridge nor throw. */
typedef void (*cb_log_fn)(void *user_data, const char *line);

/* ---- process-wide ---- */

uint32_t cb_abi_version(void);
/* {"bridge":"…","abi":N,"matrix_sdk_crypto":"…","vodozemac":"…"} */
char *cb_versions_json(void);
void cb_string_free(char *s);
/* Installs the one log sink of the process; a second call fails with
 * CB_ERR_LOGGER_ALREADY_SET. filter: a tracing filter directive, or NULL for
 * the engine's key and session diagnostics. */
int32_t cb_set_logger(cb_log_fn fn, void *user_data, const char *filter, char **err);

/* ---- lifecycle ---- */

/* Opens (creating when needed) the store in store_dir, encrypted with the
 * 32-byte key, and the engine of user_id/device_id on it. */
int32_t cb_machine_open(const char *user_id, const char *device_id, const char *store_dir,
                        const uint8_t *key, size_t key_len, cb_machine **out, char **err);
/* NULL is fine. Returns once the store is closed. */
void cb_machine_free(cb_machine *m);
/* {"ed25519":"…","curve25519":"…"} */
int32_t cb_identity_keys(cb_machine *m, char **out_json, char **err);

/* ---- outgoing requests ----
 * A request is an object with "kind" and "request_id" plus, by kind:
 *   keys upload       "body" (object)
 *   keys query        "users" (array of user ids)
 *   keys claim        "one_time_keys" ({user: {device: algorithm}})
 *   to-device         "event_type", "body" (the messages map)
 *   signature upload  "body" (object)
 *   room message      "room_id", "event_type", "content" (object)
 */

/* Array of requests in the engine's order. */
int32_t cb_outgoing_requests(cb_machine *m, char **out_json, char **err);
/* response_body: the raw 2xx body. An unusable body gives
 * CB_ERR_RESPONSE_PARSE and leaves the request pending. */
int32_t cb_mark_request_as_sent(cb_machine *m, const char *request_id, int32_t kind,
                                const char *response_body, char **err);

/* ---- sync intake ----
 * to_device_json: {"events":[…]} or […].
 * changes_json: {"changed":[…], "left":[…], "one_time_key_counts":{"signed_curve25519":N},
 *                "unused_fallback_key_types":[…] or null, "next_batch_token":"…" or null,
 *                "decryption":{"sender_device_trust_requirement":"Untrusted"}}
 * A one-time-key algorithm missing from the counts keeps its previous count.
 * Result: {"to_device_events":[{"state":"decrypted"|"utd"|"plain"|"invalid","event":{…}}],
 *          "room_key_infos":[{"algorithm","room_id","sender_key","session_id"}]} */
int32_t cb_receive_sync_changes(cb_machine *m, const char *to_device_json,
                                const char *changes_json, char **out_json, char **err);

/* ---- rooms ---- */

/* algorithm: "m.megolm.v1.aes-sha2" */
int32_t cb_set_room_algorithm(cb_machine *m, const char *room_id, const char *algorithm,
                              char **err);
/* users_json: array of user ids; malformed ids are skipped. */
int32_t cb_update_tracked_users(cb_machine *m, const char *users_json, char **err);
/* Result: one keys-claim request, or null. */
int32_t cb_get_missing_sessions(cb_machine *m, const char *users_json, char **out_json,
                                char **err);
/* settings_json: {"algorithm":"m.megolm.v1.aes-sha2", "rotation_period_secs":N,
 *   "rotation_period_msgs":N, "history_visibility":"shared",
 *   "only_allow_trusted_devices":false, "error_on_verified_user_problem":false}
 * Result: array of to-device requests. */
int32_t cb_share_room_key(cb_machine *m, const char *room_id, const char *users_json,
                          const char *settings_json, char **out_json, char **err);
/* Result: the m.room.encrypted content object. */
int32_t cb_encrypt(cb_machine *m, const char *room_id, const char *event_type,
                   const char *content_json, char **out_json, char **err);
/* settings_json: {"sender_device_trust_requirement":"Untrusted"}
 * Result: the clear event {"type":…, "content":{…}}. */
int32_t cb_decrypt_room_event(cb_machine *m, const char *event_json, const char *room_id,
                              const char *settings_json, char **out_json, char **err);
/* events_json: array of m.room.encrypted events of room_id, decrypted
 * concurrently on the engine's runtime. Result: one entry per event, in
 * order: the clear event {"type":…, "content":{…}} as JSON text (a string),
 * or null for an event that does not decrypt. */
int32_t cb_decrypt_room_events(cb_machine *m, const char *events_json, const char *room_id,
                               const char *settings_json, char **out_json, char **err);
/* Result: {"cancellation": request or null, "key_request": request}. */
int32_t cb_request_room_key(cb_machine *m, const char *event_json, const char *room_id,
                            char **out_json, char **err);
/* timeout_secs 0: answer from what is known, without waiting for a pending
 * key query. Result: [{"user_id","device_id","keys":{…},"display_name"?}]. */
int32_t cb_get_user_devices(cb_machine *m, const char *user_id, uint32_t timeout_secs,
                            char **out_json, char **err);

#ifdef __cplusplus
}
#endif

#endif
