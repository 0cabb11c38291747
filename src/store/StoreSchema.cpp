#include "store/StoreSchema.h"

const StoreSchema &StoreSchema::current()
{
    static const StoreSchema schema;
    return schema;
}

StoreSchema::StoreSchema()
    : m_version(QStringLiteral("1.0.0"))
    , m_modelNames{QStringLiteral("ChatMessage"), QStringLiteral("MatrixRoomSnapshot")}
{
    // Columns carry the models' attribute names. `pk` is the row's persistent key; AUTOINCREMENT
    // keeps keys from being reused, so they also give the order in which rows were inserted.
    // Dates are milliseconds since 1970 (UTC), UUIDs their 16 bytes, enumerations their raw text.
    m_migrations.append(QStringList{
        QStringLiteral("CREATE TABLE \"ChatMessage\" ("
                       "pk INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "\"id\" BLOB NOT NULL, "
                       "\"msgId\" TEXT, "
                       "\"text\" TEXT NOT NULL, "
                       "\"imageData\" BLOB, "
                       "\"audioData\" BLOB, "
                       "\"audioMimeType\" TEXT, "
                       "\"audioDuration\" REAL, "
                       "\"audioWaveformData\" BLOB, "
                       "\"htmlCardHTML\" TEXT, "
                       "\"sender\" TEXT NOT NULL, "
                       "\"timestamp\" INTEGER NOT NULL, "
                       "\"status\" TEXT NOT NULL, "
                       "\"roomId\" TEXT, "
                       "\"matrixEventId\" TEXT, "
                       "\"kindRaw\" TEXT, "
                       "\"toolId\" TEXT, "
                       "\"toolName\" TEXT, "
                       "\"toolArgs\" TEXT, "
                       "\"toolResult\" TEXT, "
                       "\"toolStatus\" TEXT, "
                       "\"toolDurationMs\" INTEGER, "
                       "\"toolIcon\" TEXT)"),
        // A room's pages (newest first, or before a date) read this index backwards; its implicit
        // last column is pk, which breaks timestamp ties without a sort step.
        QStringLiteral("CREATE INDEX \"ChatMessage_roomId_timestamp\" ON \"ChatMessage\" (\"roomId\", \"timestamp\")"),
        // Duplicate and echo checks look rows up by message id and by event id.
        QStringLiteral("CREATE INDEX \"ChatMessage_msgId\" ON \"ChatMessage\" (\"msgId\")"),
        QStringLiteral("CREATE INDEX \"ChatMessage_matrixEventId\" ON \"ChatMessage\" (\"matrixEventId\")"),
        QStringLiteral("CREATE TABLE \"MatrixRoomSnapshot\" ("
                       "pk INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "\"userId\" TEXT NOT NULL UNIQUE, "
                       "\"schemaVersion\" INTEGER NOT NULL, "
                       "\"snapshotData\" BLOB NOT NULL, "
                       "\"updatedAt\" INTEGER NOT NULL)"),
    });
}
