/*
 * Checks a product and its media for publishing and returns the first failing reason, tested in
 * order: picture, then title, then category.
 */
#include "services/publish_checks.h"

#include <algorithm>

namespace qm {

std::optional<QString> validateForPublish(const LocalProduct &product, const QList<LocalMedia> &media)
{
    const bool hasPicture = std::any_of(media.begin(), media.end(), [](const LocalMedia &item) {
        // A try-on image counts as a picture too, so a product whose only media are videos fails
        // here.
        return item.type == QLatin1String("photo") || item.type == QLatin1String("tryon");
    });
    if (!hasPicture) return QStringLiteral("missing_photo");
    // Measured after trimming, so a title of "  ab " counts as 2 characters and is too short.
    if (product.title.trimmed().size() < 3) return QStringLiteral("title_too_short");
    if (product.category.trimmed().isEmpty()) return QStringLiteral("missing_category");
    return std::nullopt;
}

} // namespace qm
