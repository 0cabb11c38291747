#pragma once

class QQuickWindow;

// Says on standard error when the window's first frame is on screen, for the start benchmark,
// which launches the application and times it against a bare window launched the same way. Only
// while KESTREL9_REPORT_FIRST_FRAME is set; otherwise nothing is connected.
class FirstFrameReport
{
public:
    FirstFrameReport() = delete;

    static inline const char *const variable = "KESTREL9_REPORT_FIRST_FRAME";
    // The line written, once.
    static inline const char *const line = "first frame\n";

    static void watch(QQuickWindow *window);
};
