#pragma once

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

// What a started stack reports about itself (tests/e2e/stack.sh start --json).
struct StackState {
    QString runDir;
    QUrl homeserver;
    QString gatewayWebSocketUrl; // what the registrar hands out
    QUrl gatewayHttp; // the same port: media relay and fault controls
    QUrl registrar;
    QUrl peer;
    QString person; // the user every pairing code signs in
    QString plugin; // the plug-in peer's user
    QString controlRoomId;
    QStringList sessionRoomIds;
    QString code; // a fresh pairing code

    static std::optional<StackState> fromJson(const QJsonObject &state);
};

// Starts, drives and stops the local end-to-end stack through its script, and calls the control
// endpoints of its servers. Every address it reaches is one the stack reported on 127.0.0.1.
class StackControl
{
public:
    // Exit status of the script when the stack's packages cannot be installed.
    static constexpr int cannotInstall = 77;

    struct Started {
        std::optional<StackState> state;
        bool skipped = false; // the stack cannot be set up here (`message` says why)
        QString message; // why it did not start
    };

    // Where the stack's packages are kept between runs: $KESTREL9_E2E_CACHE, else kestrel9-e2e in
    // the user's cache folder. Read it before a TestHome moves HOME.
    static QString cacheDirFromEnvironment();

    // `script` is tests/e2e/stack.sh; `cacheDir` where its packages are kept between runs.
    StackControl(QString script, QString cacheDir);
    ~StackControl();
    StackControl(const StackControl &) = delete;
    StackControl &operator=(const StackControl &) = delete;

    // Starts a fresh stack in `runDir` (blocking, up to `timeoutMs`, the first install included).
    Started start(const QString &runDir, int timeoutMs);
    // Stops what start left running; safe when nothing runs.
    void stop();

    const StackState &state() const { return m_state; }

    // A new pairing code from the registrar.
    QCoro::Task<QString> newCode();
    // One JSON call to a control endpoint of the stack; throws std::runtime_error unless 2xx.
    QCoro::Task<QJsonObject> call(QByteArray method, QUrl url, std::optional<QJsonObject> body = std::nullopt);
    QCoro::Task<QJsonObject> gatewayControl(QString action, QJsonObject selector);
    QCoro::Task<QJsonObject> peerState();

private:
    int run(const QStringList &arguments, int timeoutMs, QByteArray *out, QByteArray *err) const;

    QString m_script;
    QString m_cacheDir;
    QString m_runDir;
    StackState m_state;
    QNetworkAccessManager m_network;
};
