/*
 * Keeps the last admitted text in m_last and leaves its expiry to delays that share the token
 * m_windows.
 */
#include "onboarding/QRRepeatWindow.h"

#include "onboarding/OnboardingDelay.h"

QRRepeatWindow::QRRepeatWindow(OnboardingClock clock)
    : m_clock(std::move(clock))
{ }

QRRepeatWindow::~QRRepeatWindow()
{
    m_windows.cancel();
}

bool QRRepeatWindow::admit(const QString &payload)
{
    if (m_last == payload)
        return false;
    m_last = payload;
    OnboardingDelay::start("QRRepeatWindow.clear", m_clock, window, m_windows, [this] { m_last.reset(); });
    return true;
}

void QRRepeatWindow::reset()
{
    m_windows.cancel();
    // Delays started after a reset need a token that is not cancelled.
    m_windows = CancelToken();
    m_last.reset();
}
