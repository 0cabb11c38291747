/*
 * Feeds caught errors of several types, as exception pointers, to the three functions that read
 * them: one for the text, one for whether it was a cancellation, one for the AppError it maps to.
 * Each table row holds one error with its three expected answers.
 */
#include "core/CaughtError.h"
#include "core/TaskCancelled.h"

#include <QTest>

#include <stdexcept>

// QtTest stores table columns as QVariant, which needs the type declared to the meta-type system.
Q_DECLARE_METATYPE(std::exception_ptr)

class TestCaughtError : public QObject
{
    Q_OBJECT

private slots:
    void readings_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cancellation");
        QTest::addColumn<AppError::Kind>("kind");
        QTest::newRow("app error") << std::make_exception_ptr(AppError::decode("bad")) << "decode(\"bad\")" << false
                                   << AppError::Kind::Decode;
        QTest::newRow("cancelled app error") << std::make_exception_ptr(AppError::cancelled()) << "cancelled" << true
                                             << AppError::Kind::Cancelled;
        // It counts as a cancellation although it is no AppError, so the kind falls to Unexpected
        // and the two answers differ.
        QTest::newRow("task cancelled") << std::make_exception_ptr(TaskCancelled()) << "task cancelled" << true
                                        << AppError::Kind::Unexpected;
        QTest::newRow("std exception") << std::make_exception_ptr(std::runtime_error("boom")) << "boom" << false
                                       << AppError::Kind::Unexpected;
        // An int does not derive from std::exception, so there is no what() to take a text from.
        QTest::newRow("thrown number") << std::make_exception_ptr(7) << "unknown error" << false
                                       << AppError::Kind::Unexpected;
        QTest::newRow("nothing") << std::exception_ptr() << "unknown error" << false << AppError::Kind::Unexpected;
    }

    void readings()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, text);
        QFETCH(bool, cancellation);
        QFETCH(AppError::Kind, kind);
        QCOMPARE(errorText(error), text);
        QCOMPARE(isCancellation(error), cancellation);
        QCOMPARE(asAppError(error).kind(), kind);
    }
};

QTEST_GUILESS_MAIN(TestCaughtError)
#include "tst_caughterror.moc"
