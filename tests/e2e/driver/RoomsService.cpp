/*
 * Turns lines of JSON on standard input into calls on a RoomsClient and writes the answers to
 * standard output. The socket notifier wakes readInput, which cuts the bytes into lines and passes
 * each parsed object to handle, and handle answers through write. The client's own change events
 * take the same way out, so they can appear between a command and its answer.
 */
#include "RoomsService.h"

#include "core/AppError.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QPointer>

#include <unistd.h>

#include <cstdio>
#include <exception>

RoomsService::RoomsService(QObject *parent)
    : QObject(parent)
    , m_input(STDIN_FILENO, QSocketNotifier::Read)
{
    connect(&m_input, &QSocketNotifier::activated, this, &RoomsService::readInput);
    connect(&m_client, &RoomsClient::changed, this, &RoomsService::write);
}

void RoomsService::readInput()
{
    char buffer[4096];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // Zero is the end of input and a negative count a failed read; both end the process. The
    // notifier goes off first because a closed input stays readable and would keep firing until
    // the event loop ends.
    if (got <= 0) {
        m_input.setEnabled(false);
        QCoreApplication::quit();
        return;
    }
    m_pending.append(buffer, got);
    // One read can bring several lines or part of one: a tail without its newline stays in
    // m_pending until later reads complete it. A line that is not a JSON object becomes an empty
    // object, which handle answers as an unknown op.
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
        const QByteArray line = m_pending.left(end).trimmed();
        m_pending.remove(0, end + 1);
        if (!line.isEmpty())
            handle(QJsonDocument::fromJson(line).object());
    }
}

void RoomsService::handle(const QJsonObject &command)
{
    const QString op = command.value(QStringLiteral("op")).toString();
    // Handed back unchanged so the caller can match answers to commands; when the command has
    // none, the value is undefined and the answer gets no "seq" key.
    const QJsonValue seq = command.value(QStringLiteral("seq"));
    const QString room = command.value(QStringLiteral("room")).toString();
    if (op == QLatin1String("pair")) {
        // Pairing suspends across turns of the event loop, so the service may be gone when it
        // resumes; the pointer is then null and nothing is written.
        const QPointer<RoomsService> self(this);
        m_pairing = TaskHandle::start("RoomsService.pair", [self, code = command.value(QStringLiteral("code")).toString()](
                                                               CancelToken) -> QCoro::Task<> {
            QString failure;
            try {
                QCoro::Task<> pairing = self->m_client.pair(code);
                co_await std::move(pairing);
            } catch (const AppError &error) {
                failure = error.userMessage();
            } catch (const std::exception &error) {
                failure = QString::fromUtf8(error.what());
            }
            if (!self)
                co_return;
            if (failure.isEmpty())
                self->write({{QStringLiteral("event"), QStringLiteral("paired")}});
            else
                self->write({{QStringLiteral("event"), QStringLiteral("error")}, {QStringLiteral("message"), failure}});
        });
    } else if (op == QLatin1String("resume")) {
        m_client.resume();
        write({{QStringLiteral("event"), QStringLiteral("resumed")}});
    } else if (op == QLatin1String("send")) {
        m_client.sendText(room, command.value(QStringLiteral("text")).toString());
        write({{QStringLiteral("event"), QStringLiteral("sent")}, {QStringLiteral("seq"), seq}});
    } else if (op == QLatin1String("new_session") || op == QLatin1String("rename") || op == QLatin1String("delete")) {
        m_client.askPlugin(op, room, command.value(QStringLiteral("title")).toString());
        write({{QStringLiteral("event"), QStringLiteral("asked")}, {QStringLiteral("seq"), seq}});
    } else if (op == QLatin1String("report")) {
        QJsonObject report = m_client.report(room);
        report.insert(QStringLiteral("event"), QStringLiteral("report"));
        report.insert(QStringLiteral("seq"), seq);
        write(report);
    } else {
        write({{QStringLiteral("event"), QStringLiteral("error")}, {QStringLiteral("message"), QStringLiteral("unknown op ") + op}});
    }
}

void RoomsService::write(const QJsonObject &event)
{
    // Compact JSON escapes newlines inside strings, so one event is exactly one line. The flush
    // matters because output to a pipe is otherwise held back in a buffer while the reader waits.
    const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}
