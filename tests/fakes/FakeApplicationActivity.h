#pragma once

#include "platform/ApplicationActivity.h"

// An application that becomes active and resigns when the test says so. Like the real one, it
// announces only changes.
class FakeApplicationActivity : public ApplicationActivity
{
    Q_OBJECT

public:
    explicit FakeApplicationActivity(bool active = false, QObject *parent = nullptr)
        : ApplicationActivity(parent)
        , m_active(active)
    {
    }

    bool isActive() const override { return m_active; }

    void setActive(bool active)
    {
        if (active == m_active)
            return;
        m_active = active;
        if (active)
            emit becameActive();
        else
            emit resignedActive();
    }

private:
    bool m_active;
};
