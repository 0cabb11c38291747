#include "webviews/WebEngineShareContext.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

QT_BEGIN_NAMESPACE
// Qt's own setter of the global share context, which Qt exports for the web engine.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
QT_END_NAMESPACE

void WebEngineShareContext::ensure()
{
    if (QOpenGLContext::globalShareContext())
        return;
    // A child of the application, as the context the application would have made itself.
    auto *context = new QOpenGLContext(QCoreApplication::instance());
    context->setFormat(QSurfaceFormat::defaultFormat());
    context->create();
    qt_gl_set_global_share_context(context);
}
