#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

// The symbols the chat views draw, by the names the views use ("mic.fill", "checkmark", …), each a
// glyph of the bundled Material Icons font. Its glyphs are the filled style, so a name's fill
// variant and its plain form look alike. Views draw them with the Icon component.
class Symbols : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QStringList names READ names CONSTANT)

public:
    explicit Symbols(QObject *parent = nullptr);

    // The family of the bundled font, loaded on first use (needs a QGuiApplication).
    static QString fontFamily();
    // Every name with a glyph, in the order of the catalogue.
    static QStringList names();
    // The glyph as text, or an empty string for a name outside the catalogue.
    Q_INVOKABLE static QString glyph(const QString &name);

    static QString fontResourcePath() { return QStringLiteral(":/kestrel9/chat/fonts/MaterialIcons-Regular.ttf"); }
};
