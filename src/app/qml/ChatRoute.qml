// What the window shows on its "Chat" screen; loaded the first time it shows.
MainWindowView {}
