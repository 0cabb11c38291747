/*
 * Drives the throttle for non-fatal errors through a client that records its reports and a clock
 * that the tests move by hand. Before a test or data row runs, a new reporter is wired to both, so
 * a test sets `now`, captures an error, and reads from the client what got through and with which
 * count. A suppressed capture shows up only later, in the count of the next report for the same
 * key. The last two tests use the process-wide reporter instead, so they install their own client
 * and clock there and take the client away at the end.
 */
#include "core/AppError.h"
#include "telemetry/NonFatalReporter.h"
#include "core/TaskCancelled.h"
#include "core/UnobservedFailure.h"

#include "RecordingCrashReporting.h"

#include <QtTest>

#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

namespace outer {
// The type sits inside both a namespace and a struct, so its qualified name differs from the bare
// `StoreFailure` that the key test expects.
struct Holder {
    struct StoreFailure : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
};
} // namespace outer

// One occurrence in a timeline: when it happens (ms after the first) and the count its report
// carries, or 0 when it must be suppressed.
struct Occurrence {
    // Negative values place an occurrence before the first one, which is how the row with the
    // clock set back is written.
    qint64 atMs;
    qint64 expectedCount;
};
// QTest data columns hold their cells by meta type, so the list must be known to Qt before
// addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(QList<Occurrence>)

class TestNonFatalReporter : public QObject
{
    Q_OBJECT

    const TimePoint start = TimePoint(std::chrono::seconds(1'700'000'000));
    // The reporter's clock reads this field through `this`. Worker threads read it too while they
    // capture, so it may change only when none of them is running.
    TimePoint now = start;
    std::unique_ptr<NonFatalReporter> reporter;
    std::shared_ptr<RecordingCrashReporting> client;

    // make_exception_ptr copies the error as its static type `E`. Pass the concrete type: through
    // a reference to a base class the error would be sliced and get another key.
    template <typename E>
    void capture(const E &error, SiteLabel site)
    {
        reporter->capture(std::make_exception_ptr(error), site);
    }

private slots:
    // QTest runs this before each test function and each data row, while the test object itself
    // lives on. Without the reset, time and throttle state would leak from one row into the next.
    void init()
    {
        now = start;
        reporter = std::make_unique<NonFatalReporter>();
        // The lambda captures `this` and not the value of `now`, so a later assignment to `now`
        // takes effect without setting the clock again.
        reporter->setClock([this] { return now; });
        client = std::make_shared<RecordingCrashReporting>();
        reporter->setClient(client);
    }

    void firstOccurrenceIsSentWithItsContext()
    {
        capture(AppError::storage("a"), "X");

        const auto reports = client->reports();
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0].typeName, "AppError");
        QCOMPARE(reports[0].description, R"(storage("a"))");
        QCOMPARE(reports[0].contexts.keys(), QList<QString>{"app"});
        const QVariantMap expected{{"site", "X"}, {"count", qint64(1)}};
        QCOMPARE(reports[0].contexts.value("app"), expected);
        // Comparing QVariants converts between number types, so the comparison above would also
        // accept an int. The stored type is therefore checked on its own.
        QCOMPARE(reports[0].contexts.value("app").value("count").typeId(), QMetaType::LongLong);
    }

    void throttlesEachKeyForAnHour_data()
    {
        QTest::addColumn<QList<Occurrence>>("timeline");
        // The hour is inclusive: at exactly 3,600,000 ms the error is reported again. Its count of
        // 2 is the one suppressed at ten minutes plus this occurrence.
        QTest::newRow("repeat at +10 min, again at exactly +3600 s")
            << QList<Occurrence>{{0, 1}, {600'000, 0}, {3'600'000, 2}};
        QTest::newRow("one millisecond short of the hour")
            << QList<Occurrence>{{0, 1}, {3'599'999, 0}, {3'600'000, 2}};
        // The count covers the suppressed occurrences since the last report plus the present one,
        // so with none suppressed it is 1 again, not 2.
        QTest::newRow("nothing in between")
            << QList<Occurrence>{{0, 1}, {7'200'000, 1}};
        // Two suppressed plus the one at the hour give 3. That report opens a new window, so
        // 3,610,000 ms is suppressed and 7,200,000 ms reports 1 + 1 = 2.
        QTest::newRow("count restarts after each report")
            << QList<Occurrence>{{0, 1}, {10'000, 0}, {20'000, 0}, {3'600'000, 3}, {3'610'000, 0}, {7'200'000, 2}};
        // Going back in time neither reopens the window nor moves its start, which stays at the
        // first report. Four occurrences are suppressed, so the one at +3,600,000 ms carries 4 + 1
        // = 5.
        QTest::newRow("clock set back a day")
            << QList<Occurrence>{{0, 1}, {-86'400'000, 0}, {-3'600'000, 0}, {0, 0}, {3'599'999, 0}, {3'600'000, 5}};
    }

    void throttlesEachKeyForAnHour()
    {
        QFETCH(QList<Occurrence>, timeline);
        int labelsBuilt = 0;
        int expectedReports = 0;
        for (const Occurrence &occurrence : timeline) {
            now = start + std::chrono::milliseconds(occurrence.atMs);
            // The label is passed as a callable, so `labelsBuilt` shows whether the reporter asked
            // for it.
            capture(AppError::storage("disk full"), [&] {
                ++labelsBuilt;
                return QStringLiteral("RoomViewModel.persistContext");
            });
            if (occurrence.expectedCount > 0) {
                ++expectedReports;
                QCOMPARE(client->reports().size(), expectedReports);
                QCOMPARE(client->reports().last().count(), occurrence.expectedCount);
            }
            // This also runs for an occurrence with expected count 0, where the number of reports
            // must not have grown.
            QCOMPARE(client->reports().size(), expectedReports);
            // A suppressed occurrence never builds its label.
            QCOMPARE(labelsBuilt, expectedReports);
        }
    }

    void keys_data()
    {
        QTest::addColumn<std::exception_ptr>("first");
        QTest::addColumn<std::exception_ptr>("second");
        QTest::addColumn<bool>("sameKey");
        const auto e = [](auto error) { return std::make_exception_ptr(error); };
        QTest::newRow("same storage text") << e(AppError::storage("a")) << e(AppError::storage("a")) << true;
        QTest::newRow("other storage text") << e(AppError::storage("a")) << e(AppError::storage("b")) << false;
        QTest::newRow("same text, other case") << e(AppError::storage("a")) << e(AppError::decode("a")) << false;
        // The status is part of the error's description, so two HTTP failures with different codes
        // are throttled separately.
        QTest::newRow("other status") << e(AppError::httpStatus(500)) << e(AppError::httpStatus(503)) << false;
        QTest::newRow("same type, same what") << e(std::runtime_error("boom")) << e(std::runtime_error("boom")) << true;
        QTest::newRow("other type, same what") << e(std::runtime_error("boom")) << e(std::logic_error("boom")) << false;
        QTest::newRow("unexpected wraps its error")
            << e(AppError::unexpected({"EngineError", "x"})) << e(AppError::unexpected({"EngineError", "y"})) << false;
        // The wrapper is keyed by its own type, AppError, and not by the runtime_error it holds,
        // so neither throttles the other.
        QTest::newRow("a wrapped error is not the error")
            << e(std::runtime_error("boom")) << e(AppError::unexpected(e(std::runtime_error("boom")))) << false;
    }

    void keys()
    {
        QFETCH(std::exception_ptr, first);
        QFETCH(std::exception_ptr, second);
        QFETCH(bool, sameKey);
        // Both captures happen at the same `now`, so the second gets through only if its key is
        // new. The sites differ on purpose: they must play no part in the key.
        reporter->capture(first, "A");
        reporter->capture(second, "B");
        QCOMPARE(client->reports().size(), sameKey ? 1 : 2);
    }

    void keyUsesTheBareTypeName()
    {
        // A key is the type name without its namespaces and outer classes, then a bar, then the
        // description.
        QCOMPARE(NonFatalReporter::keyOf(std::make_exception_ptr(std::runtime_error("boom"))),
                 std::optional<QString>("runtime_error|boom"));
        QCOMPARE(NonFatalReporter::keyOf(std::make_exception_ptr(outer::Holder::StoreFailure("x"))),
                 std::optional<QString>("StoreFailure|x"));
        QCOMPARE(NonFatalReporter::keyOf(std::make_exception_ptr(AppError::storage("a"))),
                 std::optional<QString>(R"(AppError|storage("a"))"));
        // An int has no message to offer, so the part after the bar stays empty, but the key still
        // exists.
        QCOMPARE(NonFatalReporter::keyOf(std::make_exception_ptr(42)), std::optional<QString>("int|"));
    }

    void sameErrorFromTwoSitesIsOneKey()
    {
        const auto error = AppError::network("reset");
        capture(error, "MatrixSession.deliverText");
        // Five minutes is within the window opened by the first site, so the second site is
        // suppressed under the shared key.
        now = start + 5min;
        capture(error, "MatrixSession.deliverMedia");
        QCOMPARE(client->reports().size(), 1);
        QCOMPARE(client->reports()[0].site(), "MatrixSession.deliverText");

        // A report names the site of the occurrence that triggers it, not the site that was seen
        // first. The count of 2 includes the one suppressed at five minutes.
        now = start + 1h;
        capture(error, "MatrixSession.deliverMedia");
        QCOMPARE(client->reports().size(), 2);
        QCOMPARE(client->reports()[1].site(), "MatrixSession.deliverMedia");
        QCOMPARE(client->reports()[1].count(), 2);
    }

    void cancellationsAreNeverCounted()
    {
        // Neither kind of cancellation nor a null exception pointer may produce a report, however
        // often it comes.
        for (int i = 0; i < 3; ++i) {
            capture(TaskCancelled(), "A");
            capture(AppError::cancelled(), "A");
            reporter->capture(std::exception_ptr(), "A");
        }
        QVERIFY(client->reports().isEmpty());

        // Wrapped in `unexpected`, a cancellation is an ordinary error.
        capture(AppError::unexpected(std::make_exception_ptr(TaskCancelled())), "B");
        QCOMPARE(client->reports().size(), 1);
        QCOMPARE(client->reports()[0].count(), 1);
    }

    void throttleAdvancesWithoutAClient()
    {
        // Capturing with no client still opens the window. The one at ten minutes is therefore
        // suppressed although a client is now present, and the one at the hour reports 2.
        reporter->setClient(nullptr);
        capture(AppError::storage("a"), "A");
        reporter->setClient(client);
        now = start + 10min;
        capture(AppError::storage("a"), "A");
        QVERIFY(client->reports().isEmpty());
        now = start + 1h;
        capture(AppError::storage("a"), "A");
        QCOMPARE(client->reports().size(), 1);
        QCOMPARE(client->reports()[0].count(), 2);
    }

    void concurrentCallersShareOneCount()
    {
        constexpr int threads = 8;
        constexpr int perThread = 250;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([this] {
                for (int i = 0; i < perThread; ++i)
                    reporter->capture(std::make_exception_ptr(std::runtime_error("race")), "Worker");
            });
        }
        // All workers must be done before `now` changes below, since their captures read it
        // through the clock.
        for (auto &worker : workers)
            worker.join();
        QCOMPARE(client->reports().size(), 1);

        now = start + 1h;
        capture(std::runtime_error("race"), "Worker");
        QCOMPARE(client->reports().size(), 2);
        // Of the 2000 racing captures one was reported and 1999 were suppressed. The capture at
        // the hour adds itself, which gives 2000 again.
        QCOMPARE(client->reports()[1].count(), qint64(threads * perThread));
    }

    void captureNonFatalUsesTheSharedReporter()
    {
        auto shared = std::make_shared<RecordingCrashReporting>();
        NonFatalReporter::shared().setClient(shared);
        NonFatalReporter::shared().setClock([this] { return now; });

        const QString executable = "/usr/bin/ditto";
        try {
            throw std::runtime_error("spawn failed");
        } catch (...) {
            // The label lambda refers to the local `executable`, which is still alive when the
            // call asks for the label.
            captureNonFatal(std::current_exception(), [&] { return "MacUpdateInstaller.run(" + executable + ")"; });
        }
        const QString action = "leave";
        // Here the error object is passed directly, without an exception pointer, and must be
        // described the same way.
        captureNonFatal(AppError::httpStatus(403), [&] { return "MatrixSession." + action + "Room"; });

        const auto reports = shared->reports();
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports[0].typeName, "runtime_error");
        QCOMPARE(reports[0].site(), "MacUpdateInstaller.run(/usr/bin/ditto)");
        QCOMPARE(reports[1].description, "httpStatus(403)");
        QCOMPARE(reports[1].site(), "MatrixSession.leaveRoom");
        // The shared reporter outlives this test, so the client is removed to keep later captures
        // from landing in it.
        NonFatalReporter::shared().setClient(nullptr);
    }

    // The process-wide reporter is where failures of tasks nobody awaits end up.
    void unobservedFailuresReachTheSharedReporter()
    {
        auto shared = std::make_shared<RecordingCrashReporting>();
        NonFatalReporter::shared().setClient(shared);
        // Reading the clock moves it two hours on, so a window left open in the shared reporter
        // cannot suppress this report.
        NonFatalReporter::shared().setClock([this] { return now += 2h; });

        UnobservedFailure::report(std::make_exception_ptr(AppError::storage("disk full")), "Worker.flush");
        // A cancelled task goes the same way but leaves no report, which is why just one is
        // expected below.
        UnobservedFailure::report(std::make_exception_ptr(AppError::cancelled()), "Worker.flush");

        const auto reports = shared->reports();
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0].description, "storage(\"disk full\")");
        QCOMPARE(reports[0].site(), "Worker.flush");
        NonFatalReporter::shared().setClient(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestNonFatalReporter)
#include "tst_nonfatalreporter.moc"
