#pragma once

#include <QHash>
#include <QString>

#include <utility>
#include <vector>

namespace qm {

// Placeholder values in the order they are applied; order matters because a value may itself
// contain a placeholder that a later entry fills.
using L10nParams = std::vector<std::pair<QString, QString>>;

// Looks texts up in the built-in catalogue for one interface language.
class L10n {
public:
    explicit L10n(QString language = QStringLiteral("en"));

    const QString &language() const { return _language; }

    QString t(const QString &key) const;
    QString t(const QString &key, const L10nParams &params) const;

    enum class Table { English, Spanish, Chinese };
    // The table a language code selects; codes are compared exactly.
    static Table tableFor(const QString &language);
    static const QHash<QString, QString> &table(Table table);

private:
    QString _language;
};

} // namespace qm
