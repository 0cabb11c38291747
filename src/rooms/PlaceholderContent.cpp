/*
 * Carries decoded content from one of four factories to an existing message. Each factory sets the
 * form and only the members that form uses; applyTo switches on the form and writes those members,
 * leaving the fields of the other forms alone.
 */
#include "rooms/PlaceholderContent.h"

#include "store/ChatMessage.h"

#include <QJsonArray>
#include <QJsonDocument>

PlaceholderContent PlaceholderContent::text(QString text)
{
    PlaceholderContent content(Form::text);
    content.m_text = std::move(text);
    return content;
}

PlaceholderContent PlaceholderContent::image(QByteArray imageData)
{
    PlaceholderContent content(Form::image);
    content.m_data = std::move(imageData);
    return content;
}

PlaceholderContent PlaceholderContent::audio(QByteArray audioData, QString mimeType, qint64 durationMs,
                                             QList<float> waveform)
{
    PlaceholderContent content(Form::audio);
    content.m_data = std::move(audioData);
    content.m_mimeType = std::move(mimeType);
    content.m_durationMs = durationMs;
    content.m_waveform = std::move(waveform);
    return content;
}

PlaceholderContent PlaceholderContent::card(QString html)
{
    PlaceholderContent content(Form::card);
    content.m_text = std::move(html);
    return content;
}

void PlaceholderContent::applyTo(ChatMessage &message) const
{
    switch (m_form) {
    case Form::text:
        message.setText(m_text);
        message.setKindRaw(rawValue(MessageKind::message));
        return;
    case Form::image:
        // The placeholder's own text would otherwise stay beside the image, since the caller
        // clears only media and card fields.
        message.setText(QString());
        message.setImageData(m_data);
        message.setKindRaw(rawValue(MessageKind::message));
        return;
    case Form::audio: {
        message.setText(QString());
        message.setAudioData(m_data);
        message.setAudioMimeType(m_mimeType);
        // The message stores seconds, so 12346 ms is written as 12.346.
        message.setAudioDuration(double(m_durationMs) / 1000.0);
        QJsonArray levels;
        for (const float level : m_waveform)
            levels.append(double(level));
        // An empty waveform is stored as "[]", so the field is set for every voice note.
        message.setAudioWaveformData(QJsonDocument(levels).toJson(QJsonDocument::Compact));
        message.setKindRaw(rawValue(MessageKind::message));
        return;
    }
    case Form::card:
        message.setText(QString());
        message.setKindRaw(rawValue(MessageKind::htmlCard));
        // For a card m_text holds the HTML, which goes to the card field while the plain text
        // stays empty.
        message.setHtmlCardHTML(m_text);
        return;
    }
}
