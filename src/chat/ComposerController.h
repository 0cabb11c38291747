#pragma once

#include <QFont>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The decisions of the composer field, so the text field itself only forwards keys and sizes:
// what Return, Enter and the arrow keys do, and how high the field is. One per composer.
//
// Keys: Return or keypad Enter sends, with Shift or Alt held it inserts a line break (Ctrl- and
// Meta-Return send too). Up with no line feed before the caret, or Down with none after the
// selection's start, asks the chat view's history first; lines are lines of the text, not lines as
// wrapped on screen.
//
// Height: the text's laid-out height plus 20, rounded up, between `minHeight` (one line of the
// placeholder) and `maxHeight`; past the maximum the field scrolls and shows its scroll bar.
// Differences of half a point or less are not written, so layout rounding cannot make the field
// jitter.
class ComposerController : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // The system font at 12 pt, regular: the text's font and the one the minimum is measured in.
    Q_PROPERTY(QFont font READ composerFont CONSTANT)
    Q_PROPERTY(double minHeight READ minHeight CONSTANT)
    Q_PROPERTY(double maxHeight READ maxHeight WRITE setMaxHeight NOTIFY maxHeightChanged)
    Q_PROPERTY(double height READ height WRITE setHeight NOTIFY heightChanged)
    Q_PROPERTY(bool showsScroller READ showsScroller NOTIFY showsScrollerChanged)

public:
    enum class KeyAction {
        // The text field handles the key itself.
        Standard,
        Submit,
        InsertLineBreak,
        // Ask the history; when it declines, the text field handles the key.
        HistoryUp,
        HistoryDown,
    };
    Q_ENUM(KeyAction)

    static constexpr double defaultMaxHeight = 210;
    // The height the text needs beyond its lines: 10 above and 10 below.
    static constexpr double verticalInsets = 20;

    explicit ComposerController(QObject *parent = nullptr);

    static QFont composerFont();
    // One line of "Message ..." in the composer's font, rounded up, plus 20, rounded up.
    static double composerMinHeight();

    double minHeight() const { return m_minHeight; }
    double maxHeight() const { return m_maxHeight; }
    void setMaxHeight(double height);
    double height() const { return m_height; }
    // The field's height as its host set it; the next recalculation corrects it.
    void setHeight(double height);
    bool showsScroller() const { return m_showsScroller; }

    // What a key press does in a text whose selection starts at `selectionStart` (UTF-16 units).
    Q_INVOKABLE KeyAction keyAction(int key, int modifiers, const QString &text, int selectionStart) const;
    static bool isOnFirstLine(const QString &text, int selectionStart);
    static bool isOnLastLine(const QString &text, int selectionStart);

    // The text's laid-out height changed (or the field was made): sets `height` and the scroller.
    Q_INVOKABLE void recalculateHeight(double usedHeight);
    // The height the field wants for `usedHeight`, within its bounds.
    double wantedHeight(double usedHeight) const;

signals:
    void maxHeightChanged();
    void heightChanged();
    void showsScrollerChanged();

private:
    double m_minHeight;
    double m_maxHeight = defaultMaxHeight;
    double m_height;
    bool m_showsScroller = false;
};
