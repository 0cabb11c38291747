import Kestrel9.App

// What the window shows on its "KeyringLocked" screen; loaded the first time it shows.
KeyringLockedView {
    objectName: "KeyringLockedView"
    message: AppController.keyringMessage
    retrying: AppController.keyringRetrying
    onRetry: AppController.retryKeyring()
}
