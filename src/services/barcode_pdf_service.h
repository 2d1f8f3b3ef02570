#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPageLayout>
#include <QString>
#include <QStringList>

namespace qm {

// Label PDFs for 2 × 1 inch stock: one page per value, each a CODE128 symbol with its text.
namespace BarcodePdfService {

// 144 × 72 points, no margins of its own.
QPageLayout labelFormat();

// The document's bytes; one page per value, in order. Throws StateFailure when a value cannot be
// encoded.
QByteArray buildPdf(const QStringList &values);

// Writes the document into the export folder as `fileName` (".pdf" appended unless the name ends
// with it; "/" and "\" become "_", so the file stays in that folder) and returns the full path.
// Throws ExportDirectoryError or StateFailure.
QString savePdf(const QString &fileName, const QStringList &values);
// The same on a worker thread, so a large batch does not hold up the window.
QCoro::Task<QString> savePdfInBackground(QString fileName, QStringList values);

} // namespace BarcodePdfService

} // namespace qm
