#pragma once

#include "data/records.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;

namespace qm {

// One attribute drop-down: "", the options, then the field's text when the options lack it; the
// empty choice shows the placeholder.
class AttrDropdown : public QComboBox {
    Q_OBJECT
public:
    explicit AttrDropdown(QWidget *parent = nullptr);
    void showChoices(const QStringList &options, const QString &current, const QString &placeholder);
    QStringList choices() const { return _choices; }
    QString currentChoice() const;

Q_SIGNALS:
    void chosen(const QString &text);

private:
    QStringList _choices;
    QString _placeholder;
};

// The SKU field hands the focus on with Enter, like a scanner's suffix expects.
class SkuLineEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// The description grows from three to four visible lines.
class DescriptionEdit : public QPlainTextEdit {
public:
    explicit DescriptionEdit(QWidget *parent);

private:
    void fitHeight();
};

// One line of the attached files: kind icon, name (click to preview) and a close mark.
class FileLine : public QWidget {
public:
    FileLine(const LocalMedia &media, std::function<void(QString)> remove, std::function<void(LocalMedia)> preview,
             QWidget *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void(LocalMedia)> _preview;
    LocalMedia _media;
    QWidget *_name = nullptr;
};

} // namespace qm
