import Kestrel9.App

// "Couldn't reach your plugin": up while the session holds a command error; OK, Escape or any
// other dismissal clears it, and clearing it elsewhere closes the alert.
ShellAlert {
    objectName: "CommandErrorAlert"
    itemPrefix: "commandError"
    wanted: SessionsShell.hasCommandError
    title: "Couldn't reach your plugin"
    message: SessionsShell.commandError

    onDismissed: SessionsShell.clearCommandError()
}
