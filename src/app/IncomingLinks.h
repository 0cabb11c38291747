#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

class AppController;
class QJSEngine;
class QQmlEngine;
class TelemetryManager;

// Every link the application is opened with: the first launch's own arguments and those a later
// launch hands over. Among them, the option --enter-code asks for the pairing-code screen, which the
// shell shows only while no credentials are stored (AppController::showPairingCodeEntry). A
// "kestrel9" link is logged as "🎯 onOpenURL …", an http(s) link as "🎯 universalLink …", both with
// their code masked. A pairing link is handled as pairing and nothing else; any other link may name
// a launch action, which is stored for the chat view.
//
// Links wait until the shell exists (the window is up), then are handled in arrival order.
//
// Any web page can open a pairing link, and pairing again signs this computer out of its
// workspace. So a link that arrives while credentials are stored, or while a screen other than the
// onboarding or the pairing-code entry shows, first asks the user (showsPairingQuestion; Cancel or
// Pair). While the pairing's connecting screen shows, a link goes straight to the submission, whose
// duplicate guard drops it. Typed codes never pass through here. Main thread only.
class IncomingLinks : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool showsPairingQuestion READ showsPairingQuestion NOTIFY pairingQuestionChanged)
    // The code the question is about; "" when none is asked.
    Q_PROPERTY(QString pairingQuestionCode READ pairingQuestionCode NOTIFY pairingQuestionChanged)

public:
    using CredentialsCheck = std::function<bool()>;

    // `hasStoredCredentials` is read when a pairing link arrives; the credential store's when empty.
    IncomingLinks(AppController &shell, TelemetryManager &telemetry, CredentialsCheck hasStoredCredentials = {},
                  QObject *parent = nullptr);
    ~IncomingLinks() override;

    static void setQmlInstance(IncomingLinks *instance);
    static IncomingLinks *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    static inline const QString enterCodeOption = QStringLiteral("--enter-code");

    // The links among a launch's arguments (the program name left out): kestrel9, http and https
    // addresses, held until shellReady(); and --enter-code, acted on at once. Anything else is
    // passed over.
    void receiveArguments(const QStringList &arguments);
    // The shell exists: handles the links held so far, and later ones as they come.
    void shellReady();
    bool isShellReady() const { return m_shellReady; }

    // A link opened with the application, after its log line: pairing, or a launch action.
    void handleIncomingURL(const QUrl &url);

    bool showsPairingQuestion() const { return !m_questionCode.isEmpty(); }
    QString pairingQuestionCode() const { return m_questionCode; }
    // The question's two answers: Pair submits the code, Cancel drops it and changes nothing.
    Q_INVOKABLE void confirmPairing();
    Q_INVOKABLE void cancelPairing();

signals:
    void pairingQuestionChanged();

private:
    void deliver(const QUrl &url);
    bool needsQuestion() const;
    void setQuestionCode(const QString &code);

    AppController &m_shell;
    TelemetryManager &m_telemetry;
    CredentialsCheck m_hasStoredCredentials;
    bool m_shellReady = false;
    QList<QUrl> m_held;
    QString m_questionCode;
};
