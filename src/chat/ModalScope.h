#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// One modal view's share of ModalPresence: it counts as up while `active` (bind it to the view's
// visibility), and stops counting when it goes, also when it is destroyed while up.
class ModalScope : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)

public:
    explicit ModalScope(QObject *parent = nullptr);
    ~ModalScope() override;

    bool active() const { return m_active; }
    void setActive(bool active);

signals:
    void activeChanged();

private:
    bool m_active = false;
};
