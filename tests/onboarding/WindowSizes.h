#pragma once

#include <QSize>
#include <QtTest>

// The two sizes every onboarding and pairing screen must fit: the window's own (950 × 700) and its
// minimum (720 × 480, which tst_appwindow holds the window to). A test's _data() adds one row each.
inline void addWindowSizeRows()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("950x700") << QSize(950, 700);
    QTest::newRow("720x480") << QSize(720, 480);
}

// "-950x700": a screenshot's name for the size it was taken at.
inline QString sizeSuffix(QSize size)
{
    return QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
}
