/*
 * Empties the clipboard before setting the text, so no earlier content stays beside it.
 */
#include "chat/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

Pasteboard::Pasteboard(QObject *parent)
    : QObject(parent)
{ }

void Pasteboard::copyText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}
