#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// The design tokens every view draws with: a dark palette with one pink accent, and the system's
// fixed-width font throughout. Each token is built on first use (thread-safely) and never changes.
// Views import "Kestrel9.Theme" and read `Theme.background`, `Theme.titleFont`, …; C++ reads the
// static functions.
class Theme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QColor background READ background CONSTANT)
    Q_PROPERTY(QColor surface READ surface CONSTANT)
    Q_PROPERTY(QColor surfaceRaised READ surfaceRaised CONSTANT)
    Q_PROPERTY(QColor border READ border CONSTANT)
    Q_PROPERTY(QColor textPrimary READ textPrimary CONSTANT)
    Q_PROPERTY(QColor textSecondary READ textSecondary CONSTANT)
    Q_PROPERTY(QColor textMuted READ textMuted CONSTANT)
    Q_PROPERTY(QColor agentBubble READ agentBubble CONSTANT)
    Q_PROPERTY(QColor agentVoiceForeground READ agentVoiceForeground CONSTANT)
    // Links in message text: light enough to read on either bubble's dark fill.
    Q_PROPERTY(QColor link READ link CONSTANT)
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor warning READ warning CONSTANT)
    Q_PROPERTY(QColor danger READ danger CONSTANT)
    Q_PROPERTY(QColor error READ error CONSTANT)
    Q_PROPERTY(QColor errorBackground READ errorBackground CONSTANT)

    Q_PROPERTY(QFont sidebarTitleFont READ sidebarTitleFont CONSTANT)
    Q_PROPERTY(QFont titleFont READ titleFont CONSTANT)
    Q_PROPERTY(QFont subtitleFont READ subtitleFont CONSTANT)
    Q_PROPERTY(QFont labelFont READ labelFont CONSTANT)
    Q_PROPERTY(QFont inputFont READ inputFont CONSTANT)
    Q_PROPERTY(QFont buttonFont READ buttonFont CONSTANT)
    Q_PROPERTY(QFont bodyFont READ bodyFont CONSTANT)
    Q_PROPERTY(QFont captionFont READ captionFont CONSTANT)
    Q_PROPERTY(QFont headingFont READ headingFont CONSTANT)
    Q_PROPERTY(QFont sheetTitleFont READ sheetTitleFont CONSTANT)
    Q_PROPERTY(QFont sectionHeaderFont READ sectionHeaderFont CONSTANT)

public:
    explicit Theme(QObject *parent = nullptr);

    static QColor background();
    static QColor surface();
    static QColor surfaceRaised();
    static QColor border();
    static QColor textPrimary();
    static QColor textSecondary();
    static QColor textMuted();
    static QColor agentBubble();
    static QColor agentVoiceForeground();
    static QColor link();
    static QColor accent();
    static QColor warning();
    static QColor danger();
    static QColor error();
    static QColor errorBackground();

    // Fonts need the application's font database: read them once a QGuiApplication exists.
    static QFont sidebarTitleFont();
    static QFont titleFont();
    static QFont subtitleFont();
    static QFont labelFont();
    static QFont inputFont();
    static QFont buttonFont();
    static QFont bodyFont();
    static QFont captionFont();
    static QFont headingFont();
    static QFont sheetTitleFont();
    static QFont sectionHeaderFont();
};
