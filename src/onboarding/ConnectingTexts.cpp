/*
 * Maps a connection state to fixed phrases and keeps nothing itself. Two methods switch over the
 * state's kind; the others single out one kind and give the rest a common answer.
 */
#include "onboarding/ConnectingTexts.h"

bool ConnectingTexts::isFailed(const ConnectionState &state)
{
    return state.is(ConnectionState::Kind::Failed);
}

QString ConnectingTexts::title(const ConnectionState &state)
{
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a kind is added. The kinds that break share the text after the switch.
    switch (state.kind()) {
    case ConnectionState::Kind::Failed:
        return QStringLiteral("Connection Failed");
    case ConnectionState::Kind::Reconnecting:
        return QStringLiteral("Reconnecting...");
    case ConnectionState::Kind::Disconnected:
    case ConnectionState::Kind::Connecting:
    case ConnectionState::Kind::Connected:
        break;
    }
    return QStringLiteral("Connecting...");
}

QString ConnectingTexts::subtitle(const ConnectionState &state)
{
    switch (state.kind()) {
    case ConnectionState::Kind::Failed:
        return QStringLiteral("Check the pair key and relay connection, then try again.");
    case ConnectionState::Kind::Reconnecting:
        return QStringLiteral("Trying to restore the relay connection.");
    case ConnectionState::Kind::Disconnected:
    case ConnectionState::Kind::Connecting:
    case ConnectionState::Kind::Connected:
        break;
    }
    return QStringLiteral("Establishing a secure relay session.");
}

QString ConnectingTexts::failureText(const ConnectionState &state)
{
    // The kind is checked first, so a message held by a state of another kind does not reach the
    // screen.
    return isFailed(state) ? state.message() : QString();
}

QString ConnectingTexts::statusLine(const ConnectionState &state)
{
    return state.is(ConnectionState::Kind::Reconnecting) ? QStringLiteral("Restoring your relay session.")
                                                         : QStringLiteral("Opening your workspace.");
}
