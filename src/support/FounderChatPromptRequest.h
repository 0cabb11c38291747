#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// One invitation to chat with the team, kept between its arrival (a push) and its showing (the founder
// prompt modal): where it came from, the modal's own title and body when the sender chose them, a
// message to prefill in the messenger, and which messengers to skip.
struct FounderChatPromptRequest {
    QString source;
    std::optional<QString> modalTitle;
    std::optional<QString> modalBody;
    std::optional<QString> contactMessage;
    std::optional<bool> disableWhatsApp;
    std::optional<bool> disableTelegram;

    bool operator==(const FounderChatPromptRequest &other) const = default;

    // One JSON object keyed by the field names ("source", "modalTitle", …); absent fields are left
    // out, never written as null.
    QByteArray toJson() const;
    // The stored form back: "source" must be a string; a missing key or null leaves a field absent;
    // unknown keys are ignored; a value of another JSON type (or text that is not a JSON object)
    // gives none.
    static std::optional<FounderChatPromptRequest> fromJson(const QByteArray &json);
};
