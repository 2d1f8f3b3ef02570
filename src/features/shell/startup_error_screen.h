#pragma once

#include <QString>
#include <QWidget>

#include <exception>

class QLabel;

namespace qm {

class L10n;
class WsActionButton;

// Shown instead of every page when the local catalogue cannot be opened: the program then
// touches nothing, tells the operator why and offers to try again (a catalogue locked by another
// program opens once that program lets go).
class StartupErrorScreen : public QWidget {
    Q_OBJECT
public:
    explicit StartupErrorScreen(QWidget *parent = nullptr);

    // Also ends a retry that was under way.
    void setMessage(const QString &title, const QString &message, const QString &detail, const QString &retryText);
    QString message() const;
    // The retry button shows `text` and takes no clicks until the next message.
    void showRetrying(const QString &text);
    WsActionButton *retryButton() const { return _retry; }

Q_SIGNALS:
    void retryRequested();

private:
    QLabel *_title;
    QLabel *_message;
    QLabel *_detail;
    WsActionButton *_retry;
};

// Why the catalogue could not be opened, in the operator's language.
QString catalogueFailureText(std::exception_ptr failure, const L10n &l10n);

} // namespace qm
