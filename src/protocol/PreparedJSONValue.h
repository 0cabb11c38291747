#pragma once

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <memory>
#include <variant>

// One node of a JSON tree that may be handed from one thread to another (Qt's JSON values share
// private data that must stay with the thread that built them). Every number is held as a double
// and a boolean never becomes a number. Immutable once built.
class PreparedJSONValue
{
public:
    using Object = QHash<QString, PreparedJSONValue>; // key order not kept
    using Array = QList<PreparedJSONValue>;

    // In the order of the variant's alternatives.
    enum class Kind { Object, Array, String, Number, Bool, Null };

    PreparedJSONValue() = default; // null
    static PreparedJSONValue object(Object members);
    static PreparedJSONValue array(Array elements);
    static PreparedJSONValue string(QString text);
    static PreparedJSONValue number(double value);
    static PreparedJSONValue boolean(bool value);
    static PreparedJSONValue null() { return {}; }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    bool isObject() const { return kind() == Kind::Object; }
    bool isArray() const { return kind() == Kind::Array; }

    // The payload of the matching kind; an empty or zero value for any other kind.
    const Object &toObject() const;
    const Array &toArray() const;
    QString toString() const;
    double toNumber() const;
    bool toBool() const;

    // Converts one value of a parsed JSON tree: objects and arrays recursively, numbers as doubles,
    // null and undefined as null. Never fails.
    static PreparedJSONValue preparedFromJSONObject(const QJsonValue &value);
    // Back to a plain JSON value; numbers come out as doubles.
    QJsonValue jsonObjectFromPrepared() const;

private:
    // QHash cannot hold a type that is still being declared, so members sit behind a pointer;
    // they are never changed after construction, so copies may share them.
    using Storage = std::variant<std::shared_ptr<const Object>, Array, QString, double, bool, std::monostate>;
    explicit PreparedJSONValue(Storage value) : m_value(std::move(value)) {}

    Storage m_value = std::monostate{};
};
