#pragma once

#include <QString>
#include <QWidget>

#include <exception>

class QLabel;

namespace qm {

class L10n;
class WsActionButton;

// Shown instead of every page when the catalogue cannot be opened, and while the station connects
// to its catalogue server: the program then touches nothing, tells the operator why and offers to
// try again (a catalogue locked by another program opens once that program lets go) or to choose
// another catalogue.
class StartupErrorScreen : public QWidget {
    Q_OBJECT
public:
    explicit StartupErrorScreen(QWidget *parent = nullptr);

    // Also ends a retry that was under way.
    void setMessage(const QString &title, const QString &message, const QString &detail, const QString &retryText,
                    const QString &changeText = {});
    QString message() const;
    QString detail() const;
    // The retry button shows `text` and takes no clicks until the next message.
    void showRetrying(const QString &text);
    // A wait, not a failure: the message in the plain text colour, the retry button busy with
    // `busyText`.
    void showWaiting(const QString &title, const QString &message, const QString &detail, const QString &busyText,
                     const QString &changeText);
    bool isRetrying() const { return _retrying; }
    WsActionButton *retryButton() const { return _retry; }
    WsActionButton *changeButton() const { return _change; }

Q_SIGNALS:
    void retryRequested();
    void changeCatalogueRequested();

private:
    QLabel *_title;
    QLabel *_message;
    QLabel *_detail;
    WsActionButton *_retry;
    WsActionButton *_change;
    bool _retrying = false;
};

// Why the catalogue could not be opened, in the operator's language, and what it was (the file's
// path or the server's address without its password).
QString catalogueFailureText(std::exception_ptr failure, const L10n &l10n);
QString catalogueFailureDetail(std::exception_ptr failure, const L10n &l10n, const QString &filePath);

} // namespace qm
