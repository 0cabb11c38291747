// The module's plugin, written out rather than generated for one hook: the web engine's shared
// OpenGL context is in place before any view of this module exists.

#include "webviews/WebEngineShareContext.h"

#include <QtQml/qqmlextensionplugin.h>

extern void qml_register_types_Kestrel9_WebViews();
Q_GHS_KEEP_REFERENCE(qml_register_types_Kestrel9_WebViews)

class Kestrel9_WebViewsPlugin : public QQmlEngineExtensionPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlEngineExtensionInterface_iid)

public:
    explicit Kestrel9_WebViewsPlugin(QObject *parent = nullptr)
        : QQmlEngineExtensionPlugin(parent)
    {
        volatile auto registration = &qml_register_types_Kestrel9_WebViews;
        Q_UNUSED(registration)
    }

    // On the engine's thread, when a file first imports the module and before any of its views is
    // made: a view's grouped settings reach the engine before its profile is bound.
    void initializeEngine(QQmlEngine *, const char *) override { WebEngineShareContext::ensure(); }
};

#include "WebViewsPlugin.moc"
