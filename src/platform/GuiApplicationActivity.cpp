/*
 * Reduces Qt's application states to one flag, read once at construction and then updated by
 * stateChanged, which signals only real flips.
 */
#include "platform/GuiApplicationActivity.h"

#include <QGuiApplication>

GuiApplicationActivity::GuiApplicationActivity(QObject *parent)
    : ApplicationActivity(parent)
{
    // Without a QGuiApplication the flag stays false and no signal follows.
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!application)
        return;
    m_active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    connect(application, &QGuiApplication::applicationStateChanged, this, &GuiApplicationActivity::stateChanged);
}

bool GuiApplicationActivity::isActive() const
{
    return m_active;
}

void GuiApplicationActivity::stateChanged(Qt::ApplicationState state)
{
    const bool active = state == Qt::ApplicationActive;
    // Inactive to hidden, for example, emits nothing.
    if (active == m_active)
        return;
    m_active = active;
    if (active)
        emit becameActive();
    else
        emit resignedActive();
}
