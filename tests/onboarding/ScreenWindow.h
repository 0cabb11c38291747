#pragma once

#include "QmlObjects.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// An onboarding screen in an offscreen window of its own, active so that fields take focus, driven
// by clicks and keys on items found by object name. Setting K9_SCREENSHOT_DIR keeps the pictures
// the test asks for there.
class ScreenWindow
{
public:
    // A window of `size` holding `body` (QML with Kestrel9.Onboarding imported); false when it does
    // not load or show.
    bool show(const QByteArray &body, QSize size = {950, 700})
    {
        engine = std::make_unique<QQmlEngine>();
        root = createFromQml(*engine, "import QtQuick\nimport QtQuick.Window\nimport Kestrel9.Onboarding\n"
                                      "Window { width: " + QByteArray::number(size.width()) + "; height: "
                                          + QByteArray::number(size.height()) + "; color: 'black'\n" + body + "\n}");
        window = showWindow(root.get());
        if (!window)
            return false;
        window->requestActivate();
        return QTest::qWaitForWindowActive(window) && rendered();
    }

    void close()
    {
        root.reset();
        engine.reset();
        window = nullptr;
    }

    // A frame was drawn since the last change, so positions are laid out.
    bool rendered() { return frameRendered(window); }

    QQuickItem *shown(const QString &name) const
    {
        QQuickItem *item = itemNamed(window->contentItem(), name);
        return item && item->isVisible() ? item : nullptr;
    }

    // Every visible item named `name`, top to bottom.
    QList<QQuickItem *> allShown(const QString &name) const
    {
        QList<QQuickItem *> found;
        collect(window->contentItem(), name, found);
        std::stable_sort(found.begin(), found.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
        });
        return found;
    }

    // A click in the middle of the item named `name`, once laid out, and the frame after it; false
    // when it is not shown or lies outside the window.
    bool click(const QString &name)
    {
        if (!rendered())
            return false;
        QQuickItem *item = shown(name);
        if (!item) {
            qWarning("not shown: %s", qPrintable(name));
            return false;
        }
        // Inside a card that scrolls, a control below the fold is scrolled into view first, as a
        // person would.
        if (!scrolledIntoView(item))
            return false;
        const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        if (!QRect(QPoint(), window->size()).contains(centre)) {
            qWarning("outside the window: %s", qPrintable(name));
            return false;
        }
        QTest::mouseClick(window, Qt::LeftButton, {}, centre);
        return rendered();
    }

    // The scrolled area of the card around `item`, or null outside a card.
    static QQuickItem *cardScroller(QQuickItem *item)
    {
        for (QQuickItem *up = item; up; up = up->parentItem()) {
            if (up->objectName() == QLatin1String("cardScroller"))
                return up;
        }
        return nullptr;
    }

    // `item` whole within what its card shows (or within the window, outside a card).
    bool wholeInView(QQuickItem *item) const
    {
        QQuickItem *scroller = cardScroller(item);
        const QRectF area = scroller ? scroller->mapRectToScene(QRectF(0, 0, scroller->width(), scroller->height()))
                                     : QRectF(QPointF(), window->size());
        return area.contains(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())));
    }

    bool scrolledIntoView(QQuickItem *item)
    {
        QQuickItem *scroller = cardScroller(item);
        if (!scroller || wholeInView(item))
            return true;
        QMetaObject::invokeMethod(scroller->parentItem(), "reveal", Q_ARG(QVariant, QVariant::fromValue(item)));
        return QTest::qWaitFor([&] { return wholeInView(item); }) && rendered();
    }

    // The card named `name` inside the window with at least `margin` above and below, and 24 at
    // the sides.
    bool cardFits(const QString &name, qreal margin) const
    {
        QQuickItem *card = itemNamed(window->contentItem(), name);
        if (!card)
            return false;
        const QRectF frame = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        return frame.top() >= margin && frame.bottom() <= window->height() - margin && frame.left() >= 24
            && frame.right() <= window->width() - 24;
    }

    void type(const char *keys)
    {
        for (const char *key = keys; *key; ++key)
            QTest::keyClick(window, *key);
    }

    void keepPicture(const QString &name) { QVERIFY(keepScreenshot(window, name)); }

    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> root;
    QQuickWindow *window = nullptr;

private:
    static void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
    {
        if (!item->isVisible())
            return;
        if (item->objectName() == name)
            found.append(item);
        for (QQuickItem *child : item->childItems())
            collect(child, name, found);
    }
};
