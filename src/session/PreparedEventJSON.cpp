/*
 * Parses pairs of event texts into JSON trees on a pool thread and picks out the clear event's
 * type. The whole list runs as one pool task, which handles the pairs one after another and so
 * keeps their order.
 */
#include "session/PreparedEventJSON.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

QCoro::Task<QList<PreparedEventJSON>> PreparedEventJSON::prepareEventJSON(QList<Texts> pairs)
{
    // The texts are copied into the task and the trees it returns share nothing with the
    // caller's thread.
    QFuture<QList<PreparedEventJSON>> preparing = QtConcurrent::run(QThreadPool::globalInstance(), [pairs] {
        QList<PreparedEventJSON> prepared;
        prepared.reserve(pairs.size());
        for (const Texts &texts : pairs)
            prepared.append(prepareOneEventJSON(texts.first, texts.second));
        return prepared;
    });
    co_return co_await preparing;
}

PreparedEventJSON PreparedEventJSON::prepareOneEventJSON(const std::optional<QString> &clearText,
                                                         const std::optional<QString> &outerText)
{
    PreparedEventJSON prepared;
    prepared.clear = PreparedJSON::parsePreparedJSON(clearText);
    prepared.outer = PreparedJSON::parsePreparedJSON(outerText);
    // Reads the tree parsed above, so it must come after it. The outer event is no fallback:
    // without a clear object there is no type.
    prepared.clearType = clearTypeOf(prepared.clear);
    return prepared;
}

std::optional<QString> PreparedEventJSON::clearTypeOf(const std::optional<PreparedJSON> &clear)
{
    if (!clear || !clear->root.isObject())
        return std::nullopt;
    const PreparedJSONValue::Object &members = clear->root.toObject();
    const auto type = members.constFind(QStringLiteral("type"));
    // A type that is a number or an object is treated like a missing one, and toString is reached
    // only for a string.
    if (type == members.cend() || type->kind() != PreparedJSONValue::Kind::String)
        return std::nullopt;
    return type->toString();
}
