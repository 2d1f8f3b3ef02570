#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Label PDFs read back with poppler's pdfinfo and pdftoppm and with zbarimg.
namespace pdf_tools {

// Standard output of a tool; "<failed>" when it cannot run or ends badly.
inline QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
        return QStringLiteral("<failed>");
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// pdfinfo's text, with the sizes of pages `first` to `last`.
inline QString info(const QString &path, int first = 1, int last = 1)
{
    return run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QString::number(first), QStringLiteral("-l"),
                                           QString::number(last), path});
}

inline int pageCount(const QString &path)
{
    const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info(path));
    return pages.hasMatch() ? pages.captured(1).toInt() : -1;
}

// What zbarimg reads on page `page` rendered at 300 dpi, e.g. "CODE-128:0315-A002".
inline QString decodedPage(const QString &path, int page)
{
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("page"));
    run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-f"), QString::number(page),
                                    QStringLiteral("-l"), QString::number(page), QStringLiteral("-singlefile"),
                                    QStringLiteral("-png"), path, prefix});
    return run(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), prefix + QStringLiteral(".png")}).trimmed();
}

} // namespace pdf_tools
