import Kestrel9.Rooms
import Kestrel9.Onboarding
import Kestrel9.App

// What the window shows on its "PairingConnecting" screen; loaded the first time it shows.
ConnectingView {
    connectionState: ChatViewModel.connectionState
    onBack: AppController.abandonPairing()
}
