#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The desktop's clipboard as the chat views use it: one plain text at a time, replacing whatever
// it held before.
class Pasteboard : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Pasteboard(QObject *parent = nullptr);

    // Clears the clipboard, then puts `text` on it as plain text.
    Q_INVOKABLE static void copyText(const QString &text);
};
