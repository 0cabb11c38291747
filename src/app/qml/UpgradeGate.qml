import Kestrel9.App
import Kestrel9.Updates

// The forced-upgrade gate over the whole window. A file of its own, loaded by name when the gate
// comes up: most starts never show it.
UpgradeRequiredView {
    objectName: "UpgradeRequiredView"
    minVersion: AppController.upgradeMinVersion
    recommended: AppController.upgradeRecommendedVersion
    message: AppController.upgradeMessage
    showMacInstallAction: AppController.upgradeShowsInstallAction
    updater: AppController.updater
}
