// Times the timeline mapper on one long streamed reply: 1,000 replacements of a message that
// grows to 20,000 characters. Each replacement should cost time linear in its own length, so the
// per-step time of the last hundred steps is compared with that of the first hundred.

#include "session/MatrixTimelineMapper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int steps = 1000;
    const int finalLength = 20000;
    QString reply;
    reply.reserve(finalLength);
    // No character of the text spans two code units, so every cut falls between two characters.
    const QString words = QStringLiteral("The agent writes a long answer, word by word; café, naïve. ");
    while (reply.size() < finalLength)
        reply += words;
    reply.truncate(finalLength);

    MatrixTimelineMapper mapper;
    std::vector<qint64> nanos;
    nanos.reserve(steps);
    qint64 emittedCharacters = 0;
    QElapsedTimer total;
    total.start();
    for (int step = 1; step <= steps; ++step) {
        const QString body = reply.left(qsizetype(finalLength) * step / steps);
        QElapsedTimer one;
        one.start();
        const QList<MatrixTimelineMapper::Emit> emits = mapper.map(QStringLiteral("$stream"), body,
                                                                   QStringLiteral("@agent:bench"), false, true);
        nanos.push_back(one.nsecsElapsed());
        for (const auto &emission : emits)
            emittedCharacters += emission.body.size();
    }
    const qint64 totalNs = total.nsecsElapsed();
    auto meanOf = [&](size_t from, size_t to) {
        qint64 sum = 0;
        for (size_t i = from; i < to; ++i)
            sum += nanos[i];
        return double(sum) / double(to - from) / 1000.0;
    };
    QTextStream out(stdout);
    out << "steps=" << steps << " final_length=" << finalLength << " emitted_chars=" << emittedCharacters << "\n";
    out << "total_ms=" << double(totalNs) / 1e6 << "\n";
    out << "mean_us first100=" << meanOf(0, 100) << " last100=" << meanOf(steps - 100, steps) << "\n";
    out << "max_us=" << double(*std::max_element(nanos.begin(), nanos.end())) / 1000.0 << "\n";
    return 0;
}
