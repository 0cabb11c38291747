#pragma once

#include "updates/UpdaterViewModel.h"

#include <QString>

// When the update-ready popup is on screen. It comes up once the updater says a popup is due
// (MacUpdater::shouldShowPopup) and then stays, although marking its version shown makes the
// updater's answer false at once: only "Relaunch now", "Later", a close by other means (Escape) or
// the staged build going away (the state leaving readyToInstall for that version) take it down.
// "Later" and a close by other means dismiss popups for the rest of the process; the others don't.
class UpdatePopupPresenter : public UpdaterViewModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool presented READ presented NOTIFY presentedChanged)
    // The version the popup announces; kept while it is presented, "" before the first one.
    Q_PROPERTY(QString version READ version NOTIFY presentedChanged)

public:
    explicit UpdatePopupPresenter(QObject *parent = nullptr);

    bool presented() const { return m_presented; }
    QString version() const { return m_version; }

    // The popup came on screen: its version is remembered as shown, across launches too.
    Q_INVOKABLE void appeared();
    // "Relaunch now": the popup goes and the updater relaunches into the staged build (surface popup).
    Q_INVOKABLE void relaunchNow();
    // "Later", or the popup went by other means than its buttons (Escape): it goes and no other
    // one comes up in this process; the pill stays. Nothing when it had already gone.
    Q_INVOKABLE void dismiss();

signals:
    void presentedChanged();

protected:
    void refresh() override;

private:
    // Takes the popup down; `endPopups` also ends popups for this process.
    void takeDown(bool endPopups);

    bool m_presented = false;
    QString m_version;
};
