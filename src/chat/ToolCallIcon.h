#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The symbol a tool-call row shows for a tool, chosen from words in the tool's name: agents name
// their tools freely, so the first keyword group that occurs anywhere in the lower-cased name wins,
// and a name matching none gets the hammer.
class ToolCallIcon : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit ToolCallIcon(QObject *parent = nullptr);

    static QString toolIconName(const std::optional<QString> &toolName);
    // For views: null, undefined and "" all stand for a call without a name.
    Q_INVOKABLE static QString iconName(const QVariant &toolName);
};
