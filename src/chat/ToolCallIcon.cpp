#include "chat/ToolCallIcon.h"

#include <initializer_list>

namespace {

struct KeywordGroup {
    std::initializer_list<const char *> keywords;
    const char *symbol;
};

// Order matters: an earlier group wins over a later one ("read_file" reads, "search_url" fetches).
// Console and log output come before the web words, the shell words after the reading words.
const KeywordGroup groups[] = {
    {{"snapshot", "screenshot"}, "camera"},
    {{"console", "log"}, "terminal"},
    {{"browser", "navigate", "http", "url", "fetch"}, "globe"},
    {{"search"}, "magnifyingglass"},
    {{"extract", "scrape", "read"}, "doc.text"},
    {{"terminal", "shell", "bash", "exec", "command", "run"}, "terminal"},
    {{"skill"}, "book"},
    {{"todo", "task", "checklist"}, "checklist"},
    {{"list"}, "list.bullet"},
    {{"write", "edit", "create", "file"}, "square.and.pencil"},
    {{"code"}, "chevron.left.forwardslash.chevron.right"},
    {{"image", "photo", "vision"}, "photo"},
    {{"memory", "remember", "note"}, "brain"},
};

} // namespace

ToolCallIcon::ToolCallIcon(QObject *parent)
    : QObject(parent)
{ }

QString ToolCallIcon::toolIconName(const std::optional<QString> &toolName)
{
    const QString name = toolName.value_or(QString()).toLower();
    for (const KeywordGroup &group : groups) {
        for (const char *keyword : group.keywords) {
            if (name.contains(QLatin1String(keyword)))
                return QLatin1String(group.symbol);
        }
    }
    return QStringLiteral("hammer.fill");
}

QString ToolCallIcon::iconName(const QVariant &toolName)
{
    if (toolName.isNull() || !toolName.isValid())
        return toolIconName(std::nullopt);
    return toolIconName(toolName.toString());
}
