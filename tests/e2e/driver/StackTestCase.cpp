/*
 * Starts the stack in a folder under the test's private home and turns the result into a running
 * test, a skip or a failure.
 */
#include "StackTestCase.h"

namespace {

// A first run installs the stack's packages from PyPI (about half a minute to two minutes).
constexpr int stackStartTimeoutMs = 600'000;

} // namespace

StackTestCase::StackTestCase(const QString &script, const QString &cacheDir)
    : m_stack(script, cacheDir)
{ }

bool StackTestCase::startStack()
{
    // The home is declared before the stack, so the stack's destructor stops it while this folder
    // still exists.
    const StackControl::Started started = m_stack.start(m_home.path() + QStringLiteral("/stack"), stackStartTimeoutMs);
    if (started.skipped) {
        m_skippedWhole = true;
        // qSkip records the skip but does not leave this function, hence the return.
        QTest::qSkip(qPrintable(QStringLiteral("the end-to-end stack cannot be set up here: ") + started.message),
                     __FILE__, __LINE__);
        return false;
    }
    if (!started.state) {
        QTest::qFail(qPrintable(started.message), __FILE__, __LINE__);
        return false;
    }
    m_state = *started.state;
    qputenv("KESTREL9_REGISTRAR_URL", m_state.registrar.toString().toUtf8());
    return true;
}

void StackTestCase::stopStack()
{
    m_stack.stop();
}
