#pragma once

#include "chat/ChatLaunchActionTarget.h"
#include "chat/ComposerHistory.h"
#include "chat/VoiceRecordingController.h"
#include "rooms/ChatViewModel.h"
#include "rooms/RoomViewModel.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>

class LaunchActionRunner;

// The decisions of the chat pane, one per shown pane: what the composer holds and when it sends,
// recalling sent texts with the arrow keys, the composer's keyboard focus, which of the message
// list, the empty state, the error line and the input bar show, and the analytics of opening the
// settings. The pane's QML lays these out and forwards input; everything here runs without a
// window. Main thread only.
//
// Sending: the composer's text trimmed of white space and line breaks goes to the active room; a
// blank text, or none active, sends nothing and leaves the composer as it is. The unsent text
// follows the user across room switches; recall state does not.
//
// Voice notes: the microphone button starts a recording through the pane's
// VoiceRecordingController, whose recording bar takes the composer row's place while it runs.
// The input bar stays while a recording runs even without an active session, so a recording is
// never left running unseen (stopping it then sends nothing).
//
// Launch actions: at the pane's lifecycle moments (launchActionCheckRequested) its
// LaunchActionRunner looks for a pending action and carries it out on this pane; the pane going
// away (paneDisappeared) cancels the look.
class ChatViewController : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(ChatViewModel *viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)
    // The composer's text, two-way with the composer field.
    Q_PROPERTY(QString messageText READ messageText WRITE setMessageText NOTIFY messageTextChanged)
    // The placeholder shows while the text is empty (spaces hide it).
    Q_PROPERTY(bool showsPlaceholder READ showsPlaceholder NOTIFY messageTextChanged)
    // The send button instead of the microphone: the trimmed text is not empty.
    Q_PROPERTY(bool showsSendButton READ showsSendButton NOTIFY messageTextChanged)
    // The active room's view model; null without an active room (the empty state shows and there
    // is no input bar).
    Q_PROPERTY(RoomViewModel *activeRoom READ activeRoom NOTIFY activeRoomChanged)
    Q_PROPERTY(bool showsNewChatButton READ showsNewChatButton NOTIFY showsNewChatButtonChanged)
    // The error line's text; "" hides it.
    Q_PROPERTY(QString bannerErrorMessage READ bannerErrorMessage WRITE setBannerErrorMessage NOTIFY
                   bannerErrorMessageChanged)
    // The composer holds the keyboard focus; two-way with the composer field.
    Q_PROPERTY(bool inputFocused READ inputFocused WRITE setInputFocused NOTIFY inputFocusedChanged)
    // The shell's settings-sheet flag; every change to true after the first value is recorded.
    Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY showSettingsChanged)
    // A voice note is being recorded: the recording bar takes the composer row's place.
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    // The recording's start, stop and cancel, and the recorder the recording bar shows.
    Q_PROPERTY(VoiceRecordingController *voiceRecording READ voiceRecording CONSTANT)
    // The input bar shows: a session is active or a recording runs.
    Q_PROPERTY(bool showsInputBar READ showsInputBar NOTIFY showsInputBarChanged)

public:
    static constexpr std::chrono::milliseconds initialFocusDelay{150};

    // Records from the system's default microphone.
    explicit ChatViewController(QObject *parent = nullptr);
    // Records through `voice`, which the pane takes over.
    explicit ChatViewController(std::unique_ptr<VoiceRecordingController> voice, QObject *parent = nullptr);
    ~ChatViewController() override;

    ChatViewModel *viewModel() const { return m_viewModel; }
    void setViewModel(ChatViewModel *viewModel);
    const QString &messageText() const { return m_messageText; }
    void setMessageText(const QString &text);
    bool showsPlaceholder() const { return m_messageText.isEmpty(); }
    bool showsSendButton() const { return !m_messageText.trimmed().isEmpty(); }
    RoomViewModel *activeRoom() const { return m_activeRoom; }
    bool showsNewChatButton() const { return m_showsNewChatButton; }
    const QString &bannerErrorMessage() const { return m_bannerErrorMessage; }
    void setBannerErrorMessage(const QString &message);
    bool inputFocused() const { return m_inputFocused; }
    void setInputFocused(bool focused);
    bool showSettings() const { return m_showSettings; }
    void setShowSettings(bool shown);
    bool isRecording() const;
    VoiceRecordingController *voiceRecording() const { return m_voice; }
    bool showsInputBar() const { return m_activeRoom || isRecording(); }
    // The runner of the launch actions; none until a view model is set.
    LaunchActionRunner *launchActions() const { return m_launchActions.get(); }
    const ComposerHistory &history() const { return m_history; }

    // Return in the composer or the send button.
    Q_INVOKABLE void submit();
    // Hands a trimmed, non-empty text to the active room; without one it is refused with a log line.
    Q_INVOKABLE void sendTextToActiveRoom(const QString &text);
    // The user's own non-blank texts in the active room's window, oldest first.
    QStringList sentTextHistory() const;
    // The composer's arrow keys on its first and last line: true when recall took the key.
    Q_INVOKABLE bool handleHistoryUp();
    Q_INVOKABLE bool handleHistoryDown();
    // The empty state's "New chat".
    Q_INVOKABLE void requestNewSession();
    // The microphone button: records a voice note from the input bar.
    Q_INVOKABLE void startVoiceRecording();
    // Gives the composer the keyboard focus (a launch action opening the composer).
    Q_INVOKABLE void focusComposer();

    // Lifecycle of the pane.
    Q_INVOKABLE void paneShown();
    Q_INVOKABLE void paneHidden();
    // The application became active (again); followed by itself from the application's state.
    void applicationBecameActive();
    // Focuses the composer once, a moment after the pane is first shown, unless a recording runs.
    void primeInitialFocus();

    void classBegin() override;
    void componentComplete() override;

signals:
    void viewModelChanged();
    void messageTextChanged();
    void activeRoomChanged();
    void showsNewChatButtonChanged();
    void bannerErrorMessageChanged();
    void inputFocusedChanged();
    void showSettingsChanged();
    void isRecordingChanged();
    void showsInputBarChanged();
    // A moment at which a pending launch action is to be looked for: the pane is shown, the
    // application becomes active, a room becomes active where none was, or one was stored.
    void launchActionCheckRequested();
    // The pane went away: work started for it is to be cancelled.
    void paneDisappeared();

private:
    void followActiveRoom();
    void updateNewChatButton();
    void trackSettingsOpened();
    void applyHistoryText(const ComposerHistory::Outcome &outcome);
    void followVoiceRecording();
    void startLaunchActions();

    QPointer<ChatViewModel> m_viewModel;
    QList<QMetaObject::Connection> m_viewModelConnections;
    QMetaObject::Connection m_launchActionObserver;
    QString m_messageText;
    ComposerHistory m_history;
    QPointer<RoomViewModel> m_activeRoom;
    bool m_showsNewChatButton = false;
    QString m_bannerErrorMessage;
    bool m_inputFocused = false;
    bool m_showSettings = false;
    // Until the component is complete, the settings flag only takes its first value.
    bool m_complete = true;
    // A child of this pane.
    VoiceRecordingController *m_voice = nullptr;
    ChatLaunchActionTarget m_launchTarget;
    std::unique_ptr<LaunchActionRunner> m_launchActions;
    bool m_hasPrimedInitialFocus = false;
    QTimer m_initialFocusTimer;
};
