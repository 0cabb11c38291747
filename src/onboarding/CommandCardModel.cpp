/*
 * Puts a command on the clipboard and raises a flag that a single-shot timer lowers again; both
 * setters stay silent when the value is unchanged.
 */
#include "onboarding/CommandCardModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

CommandCardModel::CommandCardModel(QObject *parent)
    : QObject(parent)
{
}

void CommandCardModel::setCommand(const QString &command)
{
    if (m_command == command)
        return;
    m_command = command;
    emit commandChanged();
}

void CommandCardModel::copyCommand()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_command);
    emit copiedToClipboard();
    // Presses at 0 s and 1.5 s raise it once, and the first timer lowers it at 2 s.
    setCopied(true);
    // Bound to the card: one gone by then has nothing left to reset.
    QTimer::singleShot(confirmationMilliseconds, this, [this] { setCopied(false); });
}

void CommandCardModel::setCopied(bool copied)
{
    if (m_copied == copied)
        return;
    m_copied = copied;
    emit copiedChanged();
}
