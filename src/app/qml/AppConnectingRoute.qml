import Kestrel9.Rooms
import Kestrel9.Onboarding

// What the window shows on its "AppConnecting" screen; loaded the first time it shows.
Kestrel9ConnectingScreen {
    connectionState: ChatViewModel.connectionState
}
