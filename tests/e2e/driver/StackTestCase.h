#pragma once

#include "StackControl.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QTest>

// What every end-to-end test case shares: a private home, a stack of its own started by
// startStack() (from initTestCase) and stopped by stopStack() or at the end, and the whole case
// reported as skipped (exit status 77) when the stack cannot be set up here.
class StackTestCase : public QObject
{
    Q_OBJECT

public:
    // `script` is tests/e2e/stack.sh; `cacheDir` where its packages are kept between runs.
    StackTestCase(const QString &script, const QString &cacheDir);

    bool skippedWhole() const { return m_skippedWhole; }

    // The main() of a test case of type `Case`, built with (script, cache folder).
    template<typename Case>
    static int run(int argc, char **argv, const QString &script)
    {
        // Read before TestHome moves HOME: the stack's packages are kept across runs in the real cache.
        const QString cacheDir = StackControl::cacheDirFromEnvironment();
        QCoreApplication application(argc, argv);
        Case test(script, cacheDir);
        const int status = QTest::qExec(&test, argc, argv);
        return status == 0 && test.skippedWhole() ? StackControl::cannotInstall : status;
    }

protected:
    // Starts the stack and points the registrar of pairings (KESTREL9_REGISTRAR_URL) at it. False
    // when it did not start, the current test function then skipped or failed: return at once.
    bool startStack();
    void stopStack();

    TestHome m_home;
    StackControl m_stack;
    StackState m_state;

private:
    bool m_skippedWhole = false;
};
