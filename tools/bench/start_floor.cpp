// The floor of the start benchmark: the least a Qt Quick application shows, one text in a window of
// the application's size and colour, started the way the benchmark starts the application, and
// reporting its first frame with the application's own code (FirstFrameReport).

#include "app/FirstFrameReport.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\n"
                    "Window {\n"
                    "    width: 950; height: 700; visible: true; color: '#0F0F0F'\n"
                    "    Text { anchors.centerIn: parent; text: 'kestrel9'; color: 'white' }\n"
                    "}\n");
    if (engine.rootObjects().isEmpty())
        return 1;
    FirstFrameReport::watch(qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst()));
    return app.exec();
}
