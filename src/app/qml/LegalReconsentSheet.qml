import QtQuick
import Kestrel9.Onboarding
import Kestrel9.App

// The re-consent sheet, loaded while it is asked for (Main.qml); the popup lays itself over the window.
Item {
    LegalReconsentModal {
        visible: AppLifecycle.showLegalReconsentModal
        currentTermsVersion: AppLifecycle.currentTermsVersion
        onAccept: AppLifecycle.acceptLegalReconsent()
    }
}
