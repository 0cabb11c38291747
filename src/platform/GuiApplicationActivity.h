#pragma once

#include "platform/ApplicationActivity.h"

#include <Qt>

// ApplicationActivity over QGuiApplication's application state: active is Qt::ApplicationActive,
// and every other state (inactive, hidden, suspended) counts as not active.
class GuiApplicationActivity : public ApplicationActivity
{
    Q_OBJECT

public:
    explicit GuiApplicationActivity(QObject *parent = nullptr);

    bool isActive() const override;

private:
    void stateChanged(Qt::ApplicationState state);

    bool m_active = false;
};
