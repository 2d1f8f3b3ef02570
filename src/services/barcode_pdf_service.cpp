#include "services/barcode_pdf_service.h"

#include "core/api_error.h"
#include "core/code128.h"
#include "core/export_paths.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QPageSize>
#include <QSaveFile>
#include <QSizeF>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <memory>
#include <mutex>

namespace qm::BarcodePdfService {

namespace {

constexpr double kPageWidth = 144;
constexpr double kPageHeight = 72;
constexpr double kMargin = 4;
constexpr double kSymbolWidth = 136;
constexpr double kSymbolHeight = 54;
constexpr double kTextPoints = 9;
// Helvetica, in thousandths of the font size.
constexpr double kAscent = 718;
constexpr double kDescent = 207;

// Helvetica advance widths of the characters label values use; others count as a capital.
int helveticaWidth(char c)
{
    if (c >= '0' && c <= '9') return 556;
    switch (c) {
    case '-': return 333;
    case ' ': return 278;
    case 'I': return 278;
    case 'J': return 500;
    case 'L': return 556;
    case 'F': case 'T': case 'Z': return 611;
    case 'C': case 'D': case 'H': case 'N': case 'R': case 'U': return 722;
    case 'G': case 'O': case 'Q': return 778;
    case 'M': return 833;
    case 'W': return 944;
    default: return 667;
    }
}

// A number as PDF content writes it: at most two decimals, no trailing zeros. Written by hand:
// a label has some fifty of them and a batch 500 labels.
void appendNumber(QByteArray &out, double value)
{
    long long hundredths = std::llround(value * 100);
    if (hundredths < 0) {
        out += '-';
        hundredths = -hundredths;
    }
    out += QByteArray::number(hundredths / 100);
    const int fraction = int(hundredths % 100);
    if (fraction == 0) return;
    out += '.';
    out += char('0' + fraction / 10);
    if (fraction % 10 != 0) out += char('0' + fraction % 10);
}

QByteArray num(double value)
{
    QByteArray text;
    appendNumber(text, value);
    return text;
}

// A PDF literal string; label values are ASCII, but brackets and backslashes are escaped anyway.
QByteArray literal(const QByteArray &text)
{
    QByteArray out = "(";
    for (const char c : text) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out + ')';
}

// The page's drawing: the bars of `value` filling the bar area, its text centred below them.
QByteArray pageContent(const QString &value)
{
    const QList<QRectF> rects = code128Bars(value);
    const QByteArray data = value.toLatin1();
    // The symbol sits in the middle of the area inside the margins; the text line is part of it.
    const double textHeight = kTextPoints * (kAscent + kDescent) / 1000;
    const double left = kMargin + ((kPageWidth - 2 * kMargin) - kSymbolWidth) / 2;
    const double top = kMargin + ((kPageHeight - 2 * kMargin) - kSymbolHeight) / 2;
    const double barsHeight = kSymbolHeight - textHeight;

    QByteArray content;
    content.reserve(2048);
    content += "0 g\n";
    // PDF's y axis points up from the page's bottom edge.
    for (const QRectF &rect : rects) {
        const double yTop = top + rect.y() * barsHeight;
        const double h = rect.height() * barsHeight;
        appendNumber(content, left + rect.x() * kSymbolWidth);
        content += ' ';
        appendNumber(content, kPageHeight - yTop - h);
        content += ' ';
        appendNumber(content, rect.width() * kSymbolWidth);
        content += ' ';
        appendNumber(content, h);
        content += " re\n";
    }
    content += "f\n";
    int units = 0;
    for (const char c : data) units += helveticaWidth(c);
    const double textWidth = kTextPoints * units / 1000;
    const double baseline = kPageHeight - (top + barsHeight + kTextPoints * kAscent / 1000);
    content += "BT /F1 " + num(kTextPoints) + " Tf " + num(left + (kSymbolWidth - textWidth) / 2) + ' ' + num(baseline) +
               " Td " + literal(data) + " Tj ET\n";
    return content;
}

// A zlib stream for /FlateDecode: qCompress's output without its four-byte length prefix.
QByteArray deflate(const QByteArray &data)
{
    return qCompress(data, 6).mid(4);
}

// Writes numbered objects and remembers where each starts, for the cross-reference table.
class PdfFile {
public:
    PdfFile() { _bytes = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"; }

    void object(int number, const QByteArray &body)
    {
        if (_offsets.size() < number + 1) _offsets.resize(number + 1);
        _offsets[number] = _bytes.size();
        _bytes += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
    }

    QByteArray finish(int rootObject)
    {
        const qsizetype xref = _bytes.size();
        _bytes += "xref\n0 " + QByteArray::number(_offsets.size()) + "\n0000000000 65535 f \n";
        for (qsizetype i = 1; i < _offsets.size(); ++i) {
            _bytes += QByteArray::number(_offsets.at(i)).rightJustified(10, '0') + " 00000 n \n";
        }
        _bytes += "trailer\n<< /Size " + QByteArray::number(_offsets.size()) + " /Root " + QByteArray::number(rootObject) +
                  " 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
        return _bytes;
    }

private:
    QByteArray _bytes;
    QList<qsizetype> _offsets{0};
};

// Every page's compressed drawing, in order. Pages do not depend on each other, so a batch is
// spread over the cores.
QList<QByteArray> pageStreams(const QStringList &values)
{
    const auto make = [](const QString &value) { return deflate(pageContent(value)); };
    if (values.size() < 32) {
        QList<QByteArray> streams;
        for (const QString &value : values) streams << make(value);
        return streams;
    }
    std::mutex mutex;
    QString failure;
    QList<QByteArray> streams = QtConcurrent::blockingMapped<QList<QByteArray>>(values, [&](const QString &value) {
        try {
            return make(value);
        } catch (const std::exception &error) {
            std::lock_guard lock(mutex);
            failure = QString::fromUtf8(error.what());
            return QByteArray();
        }
    });
    if (!failure.isEmpty()) throw StateFailure(failure);
    return streams;
}

} // namespace

QPageLayout labelFormat()
{
    return QPageLayout(QPageSize(QSizeF(kPageWidth, kPageHeight), QPageSize::Point, QString(), QPageSize::ExactMatch),
                       QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point);
}

QByteArray buildPdf(const QStringList &values)
{
    // Objects: 1 catalogue, 2 page tree (size and font shared by every page), 3 font, then a page
    // and its content for each value.
    PdfFile pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    for (qsizetype i = 0; i < values.size(); ++i) kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(values.size()) + " /MediaBox [0 0 " +
                      num(kPageWidth) + ' ' + num(kPageHeight) + "] /Resources << /Font << /F1 3 0 R >> >> >>");
    pdf.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const QList<QByteArray> streams = pageStreams(values);
    for (qsizetype i = 0; i < values.size(); ++i) {
        const int page = int(4 + 2 * i);
        const QByteArray &stream = streams.at(i);
        pdf.object(page, "<< /Type /Page /Parent 2 0 R /Contents " + QByteArray::number(page + 1) + " 0 R >>");
        pdf.object(page + 1, "<< /Length " + QByteArray::number(stream.size()) + " /Filter /FlateDecode >>\nstream\n" + stream +
                                 "\nendstream");
    }
    return pdf.finish(1);
}

QString savePdf(const QString &fileName, const QStringList &values)
{
    const QByteArray bytes = buildPdf(values);
    const QString folder = resolveExportDirectory();
    // The name may come from a typed field: it stays one file inside the export folder.
    QString plain = fileName;
    plain.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_')).remove(QChar(0));
    const QString name = plain.endsWith(QLatin1String(".pdf")) ? plain : plain + QStringLiteral(".pdf");
    const QString path = QDir(folder).filePath(name);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw StateFailure(file.errorString());
    }
    return path;
}

QCoro::Task<QString> savePdfInBackground(QString fileName, QStringList values)
{
    QFuture<QString> saving = QtConcurrent::run([fileName, values] { return savePdf(fileName, values); });
    const QString path = co_await saving;
    co_return path;
}

} // namespace qm::BarcodePdfService
