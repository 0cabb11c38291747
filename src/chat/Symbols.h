#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

// The symbols the chat views draw, by the names the views use ("mic.fill", "checkmark", …), each a
// glyph of the bundled Material Icons font. Most of its glyphs are the filled style, so a name's
// fill variant and its plain form look alike; a filled symbol the font draws only outlined is a
// disc with its mark cut out of it (cutOutGlyph). Views draw them with the Icon component.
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
    // For a filled symbol drawn as a disc: the mark cut out of the disc; otherwise "".
    Q_INVOKABLE static QString cutOutGlyph(const QString &name);

    static QString fontResourcePath() { return QStringLiteral(":/kestrel9/chat/fonts/MaterialIcons-Regular.ttf"); }
};
