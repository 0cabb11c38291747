#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QJSEngine;
class QQmlEngine;

// Message text converted to styled (rich) text once per (message, text), keeping the last 400
// conversions, least recently used first out. Conversion is InlineMarkdown with code spans in the
// theme's monospaced body font. Keys hold the process's seeded string hash, so they are valid for
// one run only and the cache is never stored. Main thread only.
class MarkdownCache : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr int defaultCapacity = 400;

    // No default argument: QML would rather construct its own instance than ask create().
    explicit MarkdownCache(QObject *parent);

    // The process's one instance, also the QML singleton of every engine.
    static MarkdownCache &shared();
    static MarkdownCache *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    // The message's `msgId` (absent: keyed as "nil"), "|", then the text's hash as a signed number.
    static QString key(const std::optional<QString> &msgId, const QString &text);

    QString attributedString(const std::optional<QString> &msgId, const QString &text);
    // For views: a null or undefined `msgId` stands for a message without one.
    Q_INVOKABLE QString styledText(const QVariant &msgId, const QString &text);

    int capacity() const { return m_capacity; }
    // Least recently used first.
    QStringList accessOrder() const { return m_accessOrder; }
    bool contains(const QString &key) const { return m_values.contains(key); }

private:
    void touch(const QString &key);
    void store(const QString &key, const QString &value);

    int m_capacity = defaultCapacity;
    QHash<QString, QString> m_values;
    QStringList m_accessOrder;
};
