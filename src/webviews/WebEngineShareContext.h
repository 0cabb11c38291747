#pragma once

// The OpenGL context the web engine expects every process to share with it. The engine composites
// in software here (the application starts it with its GPU off), but it still reads this context's
// format when it starts and ends the process without one. Made when the engine is first needed
// rather than with the application, where it would be a second context in every process. Main
// thread.
class WebEngineShareContext
{
public:
    WebEngineShareContext() = delete;

    // Installs the context unless one is already there; before the engine first starts.
    static void ensure();
};
