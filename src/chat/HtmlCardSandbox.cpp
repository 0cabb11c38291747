#include "chat/HtmlCardSandbox.h"

#include "chat/HtmlCardGuard.h"
#include "core/AppLog.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QUuid>
#include <QVariant>

#include <unistd.h>

QT_BEGIN_NAMESPACE
// Qt's setter of the global share context, which Qt exports for the web engine.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
QT_END_NAMESPACE

namespace {

const char *const chromiumFlagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";
const char *const disableSandboxVariable = "QTWEBENGINE_DISABLE_SANDBOX";

bool s_prepared = false;
bool s_engineMayStart = false;
HtmlCardSandbox *s_override = nullptr;

bool hasFlag(const QByteArray &flags, const QByteArray &flag)
{
    for (const QByteArray &word : flags.simplified().split(' ')) {
        if (word == flag || word.startsWith(flag + '='))
            return true;
    }
    return false;
}

void addFlagUnlessGiven(const QByteArray &flag, const QByteArray &value = {})
{
    const QByteArray flags = qgetenv(chromiumFlagsVariable);
    if (!hasFlag(flags, flag))
        qputenv(chromiumFlagsVariable, (flags + ' ' + flag + (value.isEmpty() ? value : '=' + value)).trimmed());
}

} // namespace

bool HtmlCardSandbox::engineMayStart(bool runningAsRoot, bool sandboxDisabledVariableSet, const QByteArray &chromiumFlags)
{
    // The engine turns its sandbox off when the variable is set at all, whatever its value.
    return !runningAsRoot || sandboxDisabledVariableSet || hasFlag(chromiumFlags, QByteArrayLiteral("--no-sandbox"));
}

void HtmlCardSandbox::prepareBeforeApplication()
{
    if (s_prepared)
        return;
    s_prepared = true;
    s_engineMayStart = engineMayStart(::geteuid() == 0, qEnvironmentVariableIsSet(disableSandboxVariable),
                                      qgetenv(chromiumFlagsVariable));
    if (!s_engineMayStart)
        return;

    // The interceptor never sees a peer connection's traffic. Without proxied UDP the engine sends
    // none of it (STUN, host candidates); cards also lose the constructors in every document before
    // their scripts can reach them (HtmlCardGuard). The engine reads its flags once, from the
    // environment, for the process.
    addFlagUnlessGiven(QByteArrayLiteral("--force-webrtc-ip-handling-policy"), QByteArrayLiteral("disable_non_proxied_udp"));
    // Cards are composited in software: the engine never draws with OpenGL into this scene graph,
    // so it needs no OpenGL context shared with the windows, a second context in every process
    // (about 3 MiB with a software driver). It still reads the format of the context it would share
    // as it starts, and warns when a process loads it, from a plugin, without one: it is given one
    // that is never created, whose format is all it looks at. The windows' own contexts, made
    // later, find nothing to share with it and share nothing.
    addFlagUnlessGiven(QByteArrayLiteral("--disable-gpu"));
    qt_gl_set_global_share_context(new QOpenGLContext);
    // What the engine still asks of a process that loads it later, from a plugin: the scene graph's
    // API fixed before the application object exists.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGLRhi);
}

HtmlCardSandbox &HtmlCardSandbox::shared()
{
    if (s_override)
        return *s_override;
    // A child of the application: its profile goes with the application's objects, after the QML
    // engines and their views.
    static auto *instance = [] {
        if (!s_prepared)
            AppLog::info(QStringLiteral("🃏 html cards shown empty: the web engine was not prepared before "
                                        "the application started"));
        else if (!s_engineMayStart)
            AppLog::info(QStringLiteral("🃏 html cards shown empty: the web engine cannot run its sandbox "
                                        "as root and QTWEBENGINE_DISABLE_SANDBOX is not set"));
        return new HtmlCardSandbox(s_engineMayStart, QCoreApplication::instance());
    }();
    return *instance;
}

HtmlCardSandbox *HtmlCardSandbox::create(QQmlEngine *, QJSEngine *)
{
    HtmlCardSandbox *instance = &shared();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

void HtmlCardSandbox::overrideForTesting(HtmlCardSandbox *sandbox)
{
    s_override = sandbox;
}

HtmlCardSandbox::HtmlCardSandbox(bool engineAvailable, QObject *parent)
    : QObject(parent)
    , m_available(engineAvailable)
    , m_measurementPrefix(QStringLiteral("k9-card-height-%1 ").arg(QUuid::createUuid().toString(QUuid::Id128)))
{ }

void HtmlCardSandbox::adoptCardProfile(QObject *profile)
{
    // One profile for the process's life: a second one would be a view's own idea.
    if (m_available && !m_profile && profile)
        m_profile = profile;
}

QString HtmlCardSandbox::cardGuardScript() const
{
    return HtmlCardGuard::source();
}

std::optional<QByteArray> HtmlCardSandbox::takeCardDocument(const QUrl &address, const QByteArray &method)
{
    return m_documents->take(address, method);
}

bool HtmlCardSandbox::guards(const QObject *view) const
{
    return m_profile && view && qvariant_cast<QObject *>(view->property("profile")) == m_profile.data();
}

QString HtmlCardSandbox::measurementScript() const
{
    // Reports at once, on the window's load and whenever the body changes size; whole CSS pixels
    // rounded up; any error inside a report is swallowed.
    return QStringLiteral("(function () {\n"
                          "  var prefix = '%1';\n"
                          "  function report() {\n"
                          "    try {\n"
                          "      var b = document.body;\n"
                          "      console.log(prefix + JSON.stringify({\n"
                          "        h: Math.ceil(b.scrollHeight),\n"
                          "        sw: Math.ceil(b.scrollWidth),\n"
                          "        cw: Math.ceil(b.clientWidth)\n"
                          "      }));\n"
                          "    } catch (e) {}\n"
                          "  }\n"
                          "  report();\n"
                          "  window.addEventListener('load', report);\n"
                          "  if (window.ResizeObserver) { new ResizeObserver(report).observe(document.body); }\n"
                          "})();")
        .arg(m_measurementPrefix);
}
