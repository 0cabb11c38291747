#include "support/LogRedaction.h"

#include <QDir>
#include <QList>
#include <QRegularExpression>

namespace {

struct Rule {
    QRegularExpression pattern;
    QString replacement;
};

// A masked value ends before quotation marks (escaped ones too), white space, separators of a query
// or a list, and "<", so a value an earlier rule already masked is not masked again.
const QString value = QStringLiteral(R"([^"'\\\s&,;<>]+)");

const QList<Rule> &rules()
{
    static const QList<Rule> list{
        {QRegularExpression(QStringLiteral(R"(\b[0-9a-f]{64}\b)")), QStringLiteral("<redacted-64hex>")},
        {QRegularExpression(QStringLiteral(R"((group_id[=:\s]+)([0-9a-f]{16,}))")),
         QStringLiteral("\\1<redacted-group>")},
        {QRegularExpression(QStringLiteral(R"((device_token[=:\s]+)([0-9a-fA-F]{16,}))")),
         QStringLiteral("\\1<redacted>")},
        // "access_token": "…" in JSON, access_token=… in a query or a log line.
        {QRegularExpression(QStringLiteral(R"((access_?token\\?["']?\s*[=:]\s*\\?["']?))") + value,
                            QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("\\1<redacted-token>")},
        {QRegularExpression(QStringLiteral(R"((\bBearer\s+)[A-Za-z0-9._~+/=-]+)"),
                            QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("\\1<redacted-token>")},
        {QRegularExpression(QStringLiteral(R"(\bsyt_[A-Za-z0-9_-]+)")), QStringLiteral("<redacted-token>")},
        // Pairing links carry the code as a query item; the registrar's redeem address as a path segment.
        {QRegularExpression(QStringLiteral(R"(([?&]code=))") + value), QStringLiteral("\\1<redacted-code>")},
        {QRegularExpression(QStringLiteral(R"((/codes/)[^/?#"'\s<>]+)")), QStringLiteral("\\1<redacted-code>")},
        {QRegularExpression(QStringLiteral(R"((X-Client-Id\\?["']?\s*[=:]\s*\\?["']?))") + value,
                            QRegularExpression::CaseInsensitiveOption),
         QStringLiteral("\\1<redacted-client-id>")},
    };
    return list;
}

} // namespace

QString LogRedaction::redactLog(const QString &text, const QString &homePath)
{
    QString redacted = text;
    for (const Rule &rule : rules())
        redacted.replace(rule.pattern, rule.replacement);

    const QString home = QDir::cleanPath(homePath);
    if (!homePath.isEmpty() && home != QLatin1String("/")) {
        // Only the folder itself: "/home/al" must not swallow the start of "/home/alice".
        const QRegularExpression homeFolder(QRegularExpression::escape(home) + QStringLiteral(R"((?![\w.-]))"));
        redacted.replace(homeFolder, QStringLiteral("~"));
    }
    return redacted;
}

QString LogRedaction::redactLog(const QString &text)
{
    return redactLog(text, QDir::homePath());
}
