#pragma once

#include <QByteArray>
#include <QString>

// The WordPress media library as the WooCommerce connector uses it: what goes up, and the
// addresses that name the uploads.
namespace qm::woocommerce {

// The Content-Type of a video file, by its name.
QByteArray videoContentType(const QString &fileName);

// A photo's address in the media library carries its attachment id in the fragment until the
// listing holds it: a retry of a create then names the upload by id instead of sending it again
// (by "src" the shop would fetch a second copy).
QString withMediaId(const QString &address, qint64 id);
// The attachment id an address carries, 0 when it carries none.
qint64 mediaIdOf(const QString &address);

} // namespace qm::woocommerce
