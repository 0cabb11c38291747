#include "core/LinkRedaction.h"

#include <QRegularExpression>

QString LinkRedaction::text(const QUrl &url)
{
    // Worked on the encoded text rather than rebuilt from query items, so that nothing else about
    // the link changes and a malformed query is masked as well.
    static const QRegularExpression codeValue(QStringLiteral(R"(([?&;]code=)[^&;#]*)"),
                                              QRegularExpression::CaseInsensitiveOption);
    QString text = url.toString(QUrl::FullyEncoded);
    text.replace(codeValue, QStringLiteral("\\1") + QLatin1String(mask));
    return text;
}
