import Kestrel9.Onboarding

// What the window shows on its "ConnectedCelebration" screen; loaded the first time it shows.
ConnectedCelebrationScreen {}
