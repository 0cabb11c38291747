#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// What a command card does when its copy button is pressed: the command onto the clipboard (whatever
// was there is gone), `copiedToClipboard` for the owner, and a confirmation that ends 2 s later. Each
// press starts its own end; a later press neither cancels nor postpones an earlier one.
class CommandCardModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString command READ command WRITE setCommand NOTIFY commandChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)

public:
    static constexpr int confirmationMilliseconds = 2000;

    explicit CommandCardModel(QObject *parent = nullptr);

    QString command() const { return m_command; }
    void setCommand(const QString &command);
    bool copied() const { return m_copied; }

    Q_INVOKABLE void copyCommand();

signals:
    void commandChanged();
    void copiedChanged();
    // After every copy, before the confirmation shows.
    void copiedToClipboard();

private:
    void setCopied(bool copied);

    QString m_command;
    bool m_copied = false;
};
