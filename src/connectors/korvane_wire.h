#pragma once

#include "core/http_client.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <initializer_list>
#include <optional>
#include <utility>

// How the KORVANE connector writes its requests and reads the marketplace's answers; shared by
// its units (the connector, the storage upload).
namespace qm::korvane {

// A path under the marketplace's REST namespace.
QString rest(const char *tail);

// ---- JSON written member by member: QJsonObject sorts its keys, the marketplace reads them in
// the order it documents.

QByteArray jsonString(const QString &text);
QByteArray jsonInteger(qint64 value);

using Members = QList<std::pair<QString, QByteArray>>;

QByteArray jsonObject(const Members &members);
QByteArray jsonArray(const QList<QByteArray> &values);
RawBody jsonBody(const Members &members);

// ---- Reading answers.

std::optional<QJsonDocument> parseJson(const QByteArray &body);
std::optional<QJsonObject> jsonObjectOf(const QByteArray &body);
// The first of the members that is present and not null.
std::optional<QString> firstText(const QJsonObject &object, std::initializer_list<const char *> names);
// An id member whose text is an integer greater than 0.
std::optional<qint64> positiveId(const QJsonValue &value);
QList<QJsonObject> objectsOf(const QByteArray &body);

} // namespace qm::korvane
