#pragma once

#include <QString>

class QQmlEngine;

// Where the web views module (Kestrel9.WebViews) is found: it is not linked into the executable but
// loaded from K9_PRIVATE_QML_DIR beside the executable's folder, the installed layout, which the
// build tree repeats. Every QML engine that may show a web view adds this path.
class WebViewsModule
{
public:
    WebViewsModule() = delete;

    static QString importPath();
    static void addImportPath(QQmlEngine &engine);
};
