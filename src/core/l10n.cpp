/*
 * Loads the built-in message catalogues from Qt resources and looks up texts for one language,
 * falling back to English and then to the key itself. tableFor maps a language code to one of
 * three tables. table() parses each JSON catalogue into a function-local static the first time it
 * is asked for. The two t() overloads look up a key, and the second also fills {name} placeholders
 * in the order given. A catalogue that is missing or is not a JSON object ends the process through
 * qFatal.
 */
#include "core/l10n.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace qm {
namespace {

// Values that are not strings become empty strings through toString(). A missing or unparsable
// resource aborts instead of returning an empty table.
QHash<QString, QString> loadTable(const QString &resource)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("message catalogue %s is missing from the resources", qPrintable(resource));
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qFatal("message catalogue %s is not a JSON object: %s", qPrintable(resource),
               qPrintable(error.errorString()));
    }
    QHash<QString, QString> table;
    const QJsonObject object = doc.object();
    table.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        table.insert(it.key(), it.value().toString());
    }
    return table;
}

} // namespace

L10n::L10n(QString language) : _language(std::move(language)) {}

L10n::Table L10n::tableFor(const QString &language)
{
    if (language == QLatin1String("en")) return Table::English;
    // Only the exact codes "es-MX" and "es" pick Spanish. Every other code except "en", including
    // an empty one or "en-US", falls through to Chinese.
    if (language == QLatin1String("es-MX") || language == QLatin1String("es")) return Table::Spanish;
    return Table::Chinese;
}

const QHash<QString, QString> &L10n::table(Table table)
{
    // Constant program data; each table is parsed on its first use only.
    switch (table) {
    case Table::Spanish: {
        static const QHash<QString, QString> spanish = loadTable(QStringLiteral(":/l10n/es.json"));
        return spanish;
    }
    case Table::Chinese: {
        static const QHash<QString, QString> chinese = loadTable(QStringLiteral(":/l10n/zh.json"));
        return chinese;
    }
    case Table::English:
        break;
    }
    // C++ initialises a function-local static once, and that first initialisation is thread-safe.
    // English is reached both from its case and after the switch.
    static const QHash<QString, QString> english = loadTable(QStringLiteral(":/l10n/en.json"));
    return english;
}

QString L10n::t(const QString &key) const
{
    const auto &chosen = table(tableFor(_language));
    // If a key is missing from es.json but present in en.json, the English text is returned. If it
    // is missing from both, the key itself is returned.
    if (auto it = chosen.constFind(key); it != chosen.constEnd()) return *it;
    const auto &english = table(Table::English);
    if (auto it = english.constFind(key); it != english.constEnd()) return *it;
    return key;
}

QString L10n::t(const QString &key, const L10nParams &params) const
{
    QString text = t(key);
    // Each pair replaces every "{name}" in the text. With {{"a","{b}"},{"b","x"}}, "{a}" becomes
    // "{b}" and then "x"; in the reverse order "{b}" would be left over.
    for (const auto &[name, value] : params) {
        text.replace(QLatin1Char('{') + name + QLatin1Char('}'), value);
    }
    return text;
}

} // namespace qm
