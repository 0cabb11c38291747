/*
 * Runs Xvfb as a child process: start() launches it and reads the display number from its standard
 * output, and the destructor ends it.
 */
#include "BenchDisplay.h"

#include <QStandardPaths>

bool BenchDisplay::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty();
}

bool BenchDisplay::start(QString &error)
{
    // The server picks a free display itself and writes its number on the given descriptor once it
    // accepts connections.
    m_server.setProgram(QStandardPaths::findExecutable(QStringLiteral("Xvfb")));
    m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                           QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    m_server.setProcessChannelMode(QProcess::SeparateChannels);
    m_server.start();
    if (!m_server.waitForStarted(10000)) {
        error = m_server.errorString();
        return false;
    }
    QByteArray number;
    // Output may come in pieces, so reading goes on until the newline; "12\n" becomes ":12". When
    // the server exits or stays silent for 10 s the loop ends, and with nothing read its error
    // output is reported.
    while (!number.endsWith('\n') && m_server.waitForReadyRead(10000))
        number += m_server.readAllStandardOutput();
    if (number.trimmed().isEmpty()) {
        error = QString::fromLocal8Bit(m_server.readAllStandardError()).trimmed();
        return false;
    }
    m_name = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    return true;
}

BenchDisplay::~BenchDisplay()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    // A polite stop comes first; only a server still running after 5 s is killed.
    m_server.terminate();
    if (!m_server.waitForFinished(5000)) {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
}
