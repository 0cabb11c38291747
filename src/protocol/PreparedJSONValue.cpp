/*
 * Builds, reads and converts the nodes of a JSON tree. The factories choose a variant alternative
 * by its index, and kind() casts that same index back to a Kind, so the two orders must stay in
 * step. The two conversions walk a tree recursively, one from Qt's JSON values into nodes and the
 * other back.
 */
#include "protocol/PreparedJSONValue.h"

#include <QJsonArray>
#include <QJsonObject>

PreparedJSONValue PreparedJSONValue::object(Object members)
{
    // Index 0 must remain Kind::Object, and likewise for the other factories; moving an
    // alternative without its enumerator would make kind() report the wrong type.
    return PreparedJSONValue(Storage(std::in_place_index<0>, std::make_shared<const Object>(std::move(members))));
}

PreparedJSONValue PreparedJSONValue::array(Array elements)
{
    return PreparedJSONValue(Storage(std::in_place_index<1>, std::move(elements)));
}

PreparedJSONValue PreparedJSONValue::string(QString text)
{
    return PreparedJSONValue(Storage(std::in_place_index<2>, std::move(text)));
}

PreparedJSONValue PreparedJSONValue::number(double value)
{
    return PreparedJSONValue(Storage(std::in_place_index<3>, value));
}

PreparedJSONValue PreparedJSONValue::boolean(bool value)
{
    // Naming the index keeps a boolean in its own alternative, with no conversion to double.
    return PreparedJSONValue(Storage(std::in_place_index<4>, value));
}

const PreparedJSONValue::Object &PreparedJSONValue::toObject() const
{
    // A lasting empty object, so that a reference can be returned for a node of another kind too.
    static const Object none;
    const auto *members = std::get_if<0>(&m_value);
    return members ? **members : none;
}

const PreparedJSONValue::Array &PreparedJSONValue::toArray() const
{
    static const Array none;
    const auto *elements = std::get_if<Array>(&m_value);
    // The reference points into this node, so it must not outlive the node.
    return elements ? *elements : none;
}

QString PreparedJSONValue::toString() const
{
    const auto *text = std::get_if<QString>(&m_value);
    return text ? *text : QString();
}

double PreparedJSONValue::toNumber() const
{
    const auto *number = std::get_if<double>(&m_value);
    return number ? *number : 0.0;
}

bool PreparedJSONValue::toBool() const
{
    const auto *flag = std::get_if<bool>(&m_value);
    return flag && *flag;
}

PreparedJSONValue PreparedJSONValue::preparedFromJSONObject(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Object: {
        const QJsonObject source = value.toObject();
        Object members;
        members.reserve(source.size());
        for (auto it = source.constBegin(); it != source.constEnd(); ++it)
            members.insert(it.key(), preparedFromJSONObject(it.value()));
        return object(std::move(members));
    }
    case QJsonValue::Array: {
        const QJsonArray source = value.toArray();
        Array elements;
        elements.reserve(source.size());
        for (const QJsonValue &element : source)
            elements.append(preparedFromJSONObject(element));
        return array(std::move(elements));
    }
    case QJsonValue::String:
        return string(value.toString());
    case QJsonValue::Double:
        // Whole numbers beyond 2^53 may be rounded here: 9007199254740993 becomes
        // 9007199254740992.
        return number(value.toDouble());
    case QJsonValue::Bool:
        return boolean(value.toBool());
    // Undefined turns into null, so converting back yields an explicit null, not an absent value.
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return null();
}

QJsonValue PreparedJSONValue::jsonObjectFromPrepared() const
{
    // kind() follows the variant's index, so each std::get below asks for the alternative that is
    // held.
    switch (kind()) {
    case Kind::Object: {
        const Object &members = *std::get<0>(m_value);
        QJsonObject result;
        // The hash yields its members in no fixed order; QJsonObject keeps its keys sorted, so the
        // result doesn't depend on it.
        for (auto it = members.constBegin(); it != members.constEnd(); ++it)
            result.insert(it.key(), it->jsonObjectFromPrepared());
        return result;
    }
    case Kind::Array: {
        const Array &elements = std::get<Array>(m_value);
        QJsonArray result;
        for (const PreparedJSONValue &element : elements)
            result.append(element.jsonObjectFromPrepared());
        return result;
    }
    case Kind::String:
        return std::get<QString>(m_value);
    case Kind::Number:
        return std::get<double>(m_value);
    case Kind::Bool:
        return std::get<bool>(m_value);
    case Kind::Null:
        break;
    }
    return QJsonValue(QJsonValue::Null);
}
