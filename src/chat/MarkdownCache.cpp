/*
 * Converts message text to rich text through a lookup that ends in attributedString, which
 * styledText also calls once it has sorted out a missing id. A hit only moves its key to the
 * recent end; a miss converts the text and stores the result. m_values and m_accessOrder must hold
 * the same keys, because eviction picks from the list and deletes from the hash.
 */
#include "chat/MarkdownCache.h"

#include "chat/InlineMarkdown.h"
#include "theme/Theme.h"

#include <QHashFunctions>
#include <QJSEngine>

MarkdownCache::MarkdownCache(QObject *parent)
    : QObject(parent)
{ }

MarkdownCache &MarkdownCache::shared()
{
    static MarkdownCache instance(nullptr);
    return instance;
}

MarkdownCache *MarkdownCache::create(QQmlEngine *, QJSEngine *)
{
    MarkdownCache *instance = &shared();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

QString MarkdownCache::key(const std::optional<QString> &msgId, const QString &text)
{
    const auto hash = static_cast<qint64>(qHash(text, QHashSeed::globalSeed()));
    return msgId.value_or(QStringLiteral("nil")) + u'|' + QString::number(hash);
}

QString MarkdownCache::attributedString(const std::optional<QString> &msgId, const QString &text)
{
    const QString cacheKey = key(msgId, text);
    const auto hit = m_values.constFind(cacheKey);
    if (hit != m_values.constEnd()) {
        const QString value = *hit;
        touch(cacheKey);
        return value;
    }
    const QString value = InlineMarkdown::toRichText(text, Theme::bodyFont(), Theme::link());
    store(cacheKey, value);
    return value;
}

QString MarkdownCache::styledText(const QVariant &msgId, const QString &text)
{
    const bool absent = !msgId.isValid() || msgId.isNull();
    return attributedString(absent ? std::nullopt : std::optional<QString>(msgId.toString()), text);
}

void MarkdownCache::touch(const QString &key)
{
    // Dropping the old entry first keeps each key in the list once, so the list's size equals the
    // number of cached values.
    m_accessOrder.removeAll(key);
    m_accessOrder.append(key);
}

void MarkdownCache::store(const QString &key, const QString &value)
{
    m_values.insert(key, value);
    touch(key);
    // With a capacity of 400, storing a 401st key drops the one at the front.
    while (m_accessOrder.size() > m_capacity)
        m_values.remove(m_accessOrder.takeFirst());
}
