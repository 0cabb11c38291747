/*
 * Keeps the chat pane's composer, banner, focus and settings state and ties it to the active room,
 * the voice recorder and the launch actions. setViewModel() rewires the connections, makes a new
 * launch action runner and calls followActiveRoom(), which looks up the room and updates what
 * depends on it. A shown pane, an appearing room, an activated application and a posted
 * notification all meet in launchActionCheckRequested(), which asks the runner to handle a pending
 * action. Setters ignore equal values, so their signals mean real changes.
 */
#include "chat/ChatViewController.h"

#include "chat/LaunchActionRunner.h"
#include "core/AppLog.h"
#include "platform/NotificationCenter.h"
#include "rooms/MessageListModel.h"
#include "store/ChatMessage.h"
#include "telemetry/TelemetryManager.h"

#include <QGuiApplication>

namespace {

const QString launchActionDidSet = QStringLiteral("kestrel9.pendingLaunchActionDidSet");

} // namespace

ChatViewController::ChatViewController(QObject *parent)
    : ChatViewController(std::make_unique<VoiceRecordingController>(), parent)
{
}

// m_launchTarget is built from *m_voice, so `voice` must not be null and m_voice has to be
// initialised first, which the order of declaration in the class decides, not this list.
ChatViewController::ChatViewController(std::unique_ptr<VoiceRecordingController> voice, QObject *parent)
    : QObject(parent), m_voice(voice.release()), m_launchTarget(*this, *m_voice)
{
    // The unique_ptr has let go of the controller; from here on Qt's parent ownership deletes it.
    m_voice->setParent(this);
    followVoiceRecording();
    m_initialFocusTimer.setSingleShot(true);
    m_initialFocusTimer.setTimerType(Qt::PreciseTimer);
    m_initialFocusTimer.setInterval(initialFocusDelay);
    connect(&m_initialFocusTimer, &QTimer::timeout, this, [this] { setInputFocused(true); });
    m_launchActionObserver = NotificationCenter::defaultCenter().addObserver(
        launchActionDidSet, this,
        [this](const NotificationCenter::Notification &) { emit launchActionCheckRequested(); });
    // The runner is looked up when the signal arrives, not captured, because startLaunchActions()
    // replaces it and there may be none.
    connect(this, &ChatViewController::launchActionCheckRequested, this, [this] {
        if (m_launchActions)
            m_launchActions->handlePendingLaunchActionIfNeeded();
    });
    connect(this, &ChatViewController::paneDisappeared, this, [this] {
        if (m_launchActions)
            m_launchActions->paneHidden();
    });
    if (qGuiApp) {
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                applicationBecameActive();
        });
    }
}

ChatViewController::~ChatViewController()
{
    // The observer's callback captures this object, so it is removed before anything else is torn
    // down.
    NotificationCenter::removeObserver(m_launchActionObserver);
    // The runner carries actions out on this pane: it goes first.
    m_launchActions.reset();
    // The recording controller, a child, outlives this object's own state: it reports no more.
    disconnect(m_voice->recorder(), nullptr, this, nullptr);
    disconnect(m_voice, nullptr, this, nullptr);
}

void ChatViewController::followVoiceRecording()
{
    connect(m_voice->recorder(), &VoiceNoteRecorder::isRecordingChanged, this, [this] {
        emit isRecordingChanged();
        emit showsInputBarChanged();
    });
    connect(m_voice, &VoiceRecordingController::bannerErrorRequested, this,
            &ChatViewController::setBannerErrorMessage);
    // Only a focused composer gives the focus up.
    connect(m_voice, &VoiceRecordingController::inputFocusReleaseRequested, this, [this] {
        if (m_inputFocused)
            setInputFocused(false);
    });
    connect(m_voice, &VoiceRecordingController::composerClearRequested, this,
            [this] { setMessageText(QString()); });
}

void ChatViewController::startLaunchActions()
{
    // Analytics go where the view model's go, so the runner is made once that is known.
    m_launchActions.reset();
    // Without a view model there is no telemetry to pass on, so no runner exists and launch action
    // checks do nothing.
    if (!m_viewModel)
        return;
    m_launchActions = std::make_unique<LaunchActionRunner>(m_launchTarget, m_viewModel->telemetry());
}

bool ChatViewController::isRecording() const
{
    return m_voice->recorder()->isRecording();
}

void ChatViewController::setViewModel(ChatViewModel *viewModel)
{
    if (viewModel == m_viewModel)
        return;
    // The former view model is cut off first, so its later changes no longer reach this pane.
    for (const QMetaObject::Connection &connection : std::as_const(m_viewModelConnections))
        disconnect(connection);
    m_viewModelConnections.clear();
    m_viewModel = viewModel;
    if (viewModel) {
        m_viewModelConnections = {
            connect(viewModel, &ChatViewModel::activeRoomIdChanged, this, &ChatViewController::followActiveRoom),
            connect(viewModel, &ChatViewModel::isWorkspaceReadyChanged, this, &ChatViewController::updateNewChatButton),
        };
    }
    m_voice->setChatViewModel(viewModel);
    // The runner has to exist before followActiveRoom() below: if that finds a first room, it asks
    // for a launch action check at once, and without a runner the request would be lost.
    startLaunchActions();
    emit viewModelChanged();
    // The new view model may already have an active room, for which no change signal would come.
    followActiveRoom();
}

void ChatViewController::followActiveRoom()
{
    RoomViewModel *room = nullptr;
    if (m_viewModel && m_viewModel->activeRoomId())
        room = m_viewModel->roomViewModel(*m_viewModel->activeRoomId());
    if (room != m_activeRoom) {
        // True only when going from no room to one, so switching between rooms asks for no launch
        // action check. It has to be worked out before m_activeRoom is overwritten.
        const bool appeared = !m_activeRoom && room;
        // Recall belongs to one room; the unsent text follows the user.
        m_history.reset();
        m_activeRoom = room;
        emit activeRoomChanged();
        emit showsInputBarChanged();
        if (appeared)
            emit launchActionCheckRequested();
    }
    // Done even when the room is unchanged: a new view model can leave it null on both sides and
    // still differ in whether its workspace is ready.
    updateNewChatButton();
}

void ChatViewController::updateNewChatButton()
{
    const bool shows = m_viewModel && !m_activeRoom && m_viewModel->isWorkspaceReady();
    if (shows == m_showsNewChatButton)
        return;
    m_showsNewChatButton = shows;
    emit showsNewChatButtonChanged();
}

void ChatViewController::setMessageText(const QString &text)
{
    if (text == m_messageText)
        return;
    m_messageText = text;
    emit messageTextChanged();
}

void ChatViewController::setBannerErrorMessage(const QString &message)
{
    if (message == m_bannerErrorMessage)
        return;
    m_bannerErrorMessage = message;
    emit bannerErrorMessageChanged();
}

void ChatViewController::setInputFocused(bool focused)
{
    if (focused == m_inputFocused)
        return;
    m_inputFocused = focused;
    emit inputFocusedChanged();
}

void ChatViewController::setShowSettings(bool shown)
{
    if (shown == m_showSettings)
        return;
    m_showSettings = shown;
    emit showSettingsChanged();
    // Between classBegin() and componentComplete() QML is still setting initial values; such a
    // value is stored and signalled but not reported to telemetry.
    if (m_complete)
        trackSettingsOpened();
}

void ChatViewController::trackSettingsOpened()
{
    // Closing the settings comes through here as well, and only opening is counted.
    if (!m_showSettings || !m_viewModel)
        return;
    TelemetryManager &telemetry = m_viewModel->telemetry();
    telemetry.screen(QStringLiteral("settings"));
    telemetry.track(AnalyticsEvent::SettingsOpened);
}

void ChatViewController::submit()
{
    // Text of nothing but whitespace is not sent and stays in the composer, as does any text while
    // no room is active.
    const QString text = m_messageText.trimmed();
    if (text.isEmpty() || !m_viewModel || !m_viewModel->activeRoomId())
        return;
    sendTextToActiveRoom(text);
    setMessageText(QString());
    // Recall starts over after a send, since the texts it walks through come from the sent
    // messages.
    m_history.reset();
}

void ChatViewController::sendTextToActiveRoom(const QString &text)
{
    // Without an active room the text is not queued for later; the attempt only leaves a log line.
    if (!m_viewModel || !m_viewModel->activeRoomId()) {
        AppLog::info(QStringLiteral("✋ send blocked — no active session"));
        return;
    }
    m_viewModel->roomViewModel(*m_viewModel->activeRoomId())->sendText(text);
}

// Collected afresh on each call from the active room's messages, in their order, so there is no
// second copy to keep in step. Blank messages are left out, but the others keep their surrounding
// whitespace.
QStringList ChatViewController::sentTextHistory() const
{
    QStringList texts;
    if (!m_viewModel || !m_viewModel->activeRoomId())
        return texts;
    const RoomViewModel *room = m_viewModel->roomViewModel(*m_viewModel->activeRoomId());
    for (const std::shared_ptr<ChatMessage> &message : room->messages()->messages()) {
        if (message->sender() == MessageSender::user && !message->text().trimmed().isEmpty())
            texts.append(message->text());
    }
    return texts;
}

bool ChatViewController::handleHistoryUp()
{
    const ComposerHistory::Outcome outcome = m_history.up(m_messageText, sentTextHistory());
    applyHistoryText(outcome);
    return outcome.handled;
}

bool ChatViewController::handleHistoryDown()
{
    const ComposerHistory::Outcome outcome = m_history.down(m_messageText, sentTextHistory());
    applyHistoryText(outcome);
    return outcome.handled;
}

void ChatViewController::applyHistoryText(const ComposerHistory::Outcome &outcome)
{
    // No text leaves the composer as it is, whereas a present but empty text clears it.
    if (outcome.text)
        setMessageText(*outcome.text);
}

void ChatViewController::requestNewSession()
{
    if (m_viewModel)
        m_viewModel->requestNewSession();
}

void ChatViewController::startVoiceRecording()
{
    m_voice->startVoiceRecording();
}

void ChatViewController::focusComposer()
{
    setInputFocused(true);
}

void ChatViewController::paneShown()
{
    primeInitialFocus();
    emit launchActionCheckRequested();
}

void ChatViewController::paneHidden()
{
    // The constructor connects this signal to the runner, which is told that the pane is hidden if
    // it exists.
    emit paneDisappeared();
}

void ChatViewController::applicationBecameActive()
{
    emit launchActionCheckRequested();
}

void ChatViewController::primeInitialFocus()
{
    // The flag is set only when the timer really starts, so a pane first shown during a recording
    // still gets its focus at a later showing. Once set, further showings leave the focus alone.
    if (m_hasPrimedInitialFocus || isRecording())
        return;
    m_hasPrimedInitialFocus = true;
    m_initialFocusTimer.start();
}

// The QML engine calls this before it assigns properties and componentComplete() after them; an
// object created directly in C++ gets neither call and keeps the initial value of m_complete.
void ChatViewController::classBegin()
{
    m_complete = false;
}

void ChatViewController::componentComplete()
{
    m_complete = true;
}
