// The timeline mapper on a long streamed reply: the time of one streamed step (a replacement that
// grows the reply by a few words) at 10,000, 20,000 and 40,000 characters, beside its floor, the
// comparison any replacement needs (whether the new body starts with the previous one).
// Usage: k9_mapper_bench [steps per length]

#include "BenchFigures.h"

#include "session/MatrixTimelineMapper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

namespace {

constexpr int growthPerStep = 24;

// Median nanoseconds of one step and of its floor, over `steps` steps from `length` characters on.
struct Figures {
    double stepNs = 0;
    double floorNs = 0;
};

Figures measure(const QString &reply, int length, int steps)
{
    MatrixTimelineMapper mapper;
    const QString streamId = QStringLiteral("$stream");
    const QString sender = QStringLiteral("@agent:bench");
    QString previous = reply.left(length);
    mapper.map(streamId, previous, sender, false, true);
    QList<double> step, floor;
    volatile bool sink = false;
    for (int i = 1; i <= steps; ++i) {
        // A fresh buffer, as a decoded event's body is.
        const QString body = reply.left(length + i * growthPerStep);
        QElapsedTimer timer;
        timer.start();
        sink = sink ^ body.startsWith(previous);
        floor.append(double(timer.nsecsElapsed()));
        timer.restart();
        const QList<MatrixTimelineMapper::Emit> emits = mapper.map(streamId, body, sender, false, true);
        step.append(double(timer.nsecsElapsed()));
        if (emits.size() != 1 || emits.constFirst().kind != MatrixTimelineMapper::Emit::Kind::delta)
            qFatal("step %d at %d characters was not a delta", i, length);
        previous = body;
    }
    return {BenchFigures::median(step), BenchFigures::median(floor)};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int steps = argc > 1 && QByteArray(argv[1]).toInt() > 0 ? QByteArray(argv[1]).toInt() : 400;
    const QList<int> lengths{10000, 20000, 40000};
    // Words of a streamed answer; every character is one code unit and a whole character.
    const QString words = QStringLiteral("The agent writes a long answer, word by word; café, naïve. ");
    QString reply;
    while (reply.size() < lengths.last() + (steps + 1) * growthPerStep)
        reply += words;

    QTextStream out(stdout);
    out << "load average: " << BenchFigures::loadAverage() << Qt::endl;
    out << "median of " << steps << " steps of " << growthPerStep << " characters each, in µs" << Qt::endl;
    out << "| length | step | floor (startsWith) | step / floor |" << Qt::endl << "|---|---|---|---|" << Qt::endl;
    for (int length : lengths) {
        const Figures figures = measure(reply, length, steps);
        out << QStringLiteral("| %1 | %2 | %3 | %4× |")
                   .arg(length)
                   .arg(figures.stepNs / 1000, 0, 'f', 2)
                   .arg(figures.floorNs / 1000, 0, 'f', 2)
                   .arg(figures.stepNs / figures.floorNs, 0, 'f', 2)
            << Qt::endl;
    }
    out << "load average: " << BenchFigures::loadAverage() << Qt::endl;
    return 0;
}
