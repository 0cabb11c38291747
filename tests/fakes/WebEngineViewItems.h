#pragma once

#include <QMetaMethod>
#include <QObject>
#include <QQuickItem>
#include <QSignalSpy>
#include <QStringList>

// Finding a WebEngineView in a view's item tree and its signals, for tests of views that show pages:
// the view's type has no public header, so it is found by class name and its signals by name.

// The first web view in the item tree below `root` (a loaded item need not be an object child).
inline QQuickItem *webEngineViewIn(QObject *root)
{
    auto *item = qobject_cast<QQuickItem *>(root);
    if (!item)
        return nullptr;
    if (item->inherits("QQuickWebEngineView"))
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = webEngineViewIn(child))
            return found;
    }
    return nullptr;
}

// The signal `name` of `object`, for a QSignalSpy; the most derived class's first.
inline QMetaMethod signalNamed(const QObject *object, const char *name)
{
    const QMetaObject *meta = object->metaObject();
    for (int i = meta->methodCount() - 1; i >= 0; --i) {
        if (meta->method(i).methodType() == QMetaMethod::Signal && meta->method(i).name() == name)
            return meta->method(i);
    }
    return {};
}

// What a test page said on its console (a spy on javaScriptConsoleMessage) after "k9-test ".
inline QStringList consoleFacts(const QSignalSpy &console)
{
    QStringList found;
    for (const QList<QVariant> &message : console) {
        const QString text = message.at(1).toString();
        if (text.startsWith(QLatin1String("k9-test ")))
            found.append(text.mid(8));
    }
    return found;
}
