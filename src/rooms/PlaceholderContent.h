#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class ChatMessage;

// What a "Message unavailable on this device" placeholder becomes once the event can be read:
// a text, an image, a voice note or an HTML card. The placeholder keeps its id, message id,
// time, status and place in the list; only its content and kind change.
class PlaceholderContent
{
public:
    static PlaceholderContent text(QString text);
    static PlaceholderContent image(QByteArray imageData);
    static PlaceholderContent audio(QByteArray audioData, QString mimeType, qint64 durationMs, QList<float> waveform);
    static PlaceholderContent card(QString html);

    // Writes the content into `message`, whose media and card fields were already cleared.
    void applyTo(ChatMessage &message) const;

private:
    enum class Form { text, image, audio, card };
    explicit PlaceholderContent(Form form) : m_form(form) {}

    Form m_form;
    QString m_text; // the text, or the card's HTML
    QByteArray m_data;
    QString m_mimeType;
    qint64 m_durationMs = 0;
    QList<float> m_waveform;
};
