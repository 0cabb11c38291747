#pragma once

#include <QProcess>
#include <QString>

// An X server of the benchmark's own (Xvfb, 1600 × 1000 × 24, no TCP), so that windows are drawn and
// shown the way a desktop shows them, with Mesa's OpenGL where it is installed. Stopped with this
// object.
class BenchDisplay
{
public:
    BenchDisplay() = default;
    ~BenchDisplay();
    BenchDisplay(const BenchDisplay &) = delete;
    BenchDisplay &operator=(const BenchDisplay &) = delete;

    // Whether Xvfb is installed.
    static bool available();
    // Starts the server; false with `error` when it does not come up.
    bool start(QString &error);
    // The DISPLAY value of the running server, e.g. ":12".
    QString name() const { return m_name; }

private:
    QProcess m_server;
    QString m_name;
};
