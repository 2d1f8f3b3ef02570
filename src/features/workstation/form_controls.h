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

class FlowLayout;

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

// A tick box with its label; a click on the label, or Space when it has the focus, toggles it.
// Without a change action it is fixed.
class MediaCheck : public QWidget {
    Q_OBJECT
public:
    MediaCheck(QWidget *parent = nullptr);
    void present(const QString &label, bool checked, bool required, std::function<void(bool)> onChange);
    bool isChecked() const { return _checked; }
    bool isChangeable() const { return bool(_onChange); }
    QString label() const;
    void toggle();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QLabel *_box;
    QLabel *_label;
    bool _checked = false;
    std::function<void(bool)> _onChange;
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

// The stores an item goes to: one tick box per saved store, in the order given. The order of
// choosing is kept (the first chosen is the product's own store); none stores the item locally.
class StoreChoice : public QWidget {
    Q_OBJECT
public:
    explicit StoreChoice(QWidget *parent = nullptr);
    // `none` is shown when there is no store to choose.
    void present(const QList<StoreConnection> &stores, const QStringList &chosen, const QString &none);
    const QStringList &chosen() const { return _chosen; }
    // The tick box of a store, for tests and the screen grabs.
    MediaCheck *checkFor(const QString &storeId) const;

Q_SIGNALS:
    void chosenChanged(const QStringList &storeIds);

private:
    void toggle(const QString &storeId, bool on);

    FlowLayout *_layout;
    QLabel *_none;
    QList<StoreConnection> _stores;
    QStringList _chosen;
    QList<MediaCheck *> _checks;
};

} // namespace qm
