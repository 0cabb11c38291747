#pragma once

#include "core/CancelToken.h"
#include "onboarding/OnboardingClock.h"

#include <QString>

#include <chrono>
#include <optional>

// The camera view's filter for QR texts: a text is let through unless it equals the one let through
// last, and each text let through forgets the last one 2 s later. A text held in view is therefore
// reported about every 2 s, and a different text at once. Every report starts its own 2 s, so the
// end of an earlier report's window also ends a later one's early. Main thread.
class QRRepeatWindow
{
public:
    static constexpr std::chrono::seconds window{2};

    explicit QRRepeatWindow(OnboardingClock clock = {});
    ~QRRepeatWindow();
    QRRepeatWindow(const QRRepeatWindow &) = delete;
    QRRepeatWindow &operator=(const QRRepeatWindow &) = delete;

    // True when `payload` is to be reported; it then becomes the last text.
    bool admit(const QString &payload);
    // Forgets the last text and ends every pending window.
    void reset();
    void setClock(OnboardingClock clock) { m_clock = std::move(clock); }

private:
    OnboardingClock m_clock;
    std::optional<QString> m_last;
    CancelToken m_windows;
};
