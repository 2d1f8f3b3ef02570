#pragma once

#include "data/records.h"

#include <QList>
#include <QString>

#include <optional>

namespace qm {

// Why the product may not go to a store yet ("missing_photo", "title_too_short",
// "missing_category"), or nothing when it may.
std::optional<QString> validateForPublish(const LocalProduct &product, const QList<LocalMedia> &media);

} // namespace qm
