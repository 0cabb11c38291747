#pragma once

#include <QString>
#include <QUrl>

// A link as a log line may show it: the value of every "code" query item (any letter case) is
// masked, so a pairing code that arrived in a link never reaches the log, whoever later reads it.
class LinkRedaction
{
public:
    static constexpr const char *mask = "<redacted-code>";

    // The link's full text (percent-encoded, one token) with its codes masked.
    static QString text(const QUrl &url);

    LinkRedaction() = delete;
};
