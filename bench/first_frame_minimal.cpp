// The reference: a Qt Widgets program that opens one window and exits after its first paint.
#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace {

class Window : public QWidget {
protected:
    bool event(QEvent *e) override
    {
        const bool handled = QWidget::event(e);
        // Leave as soon as the first frame is painted: nothing queued after it is measured.
        if (e->type() == QEvent::Paint && !_seen) {
            _seen = true;
            QCoreApplication::exit(0);
        }
        return handled;
    }

private:
    bool _seen = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Window window;
    window.setWindowTitle(QStringLiteral("minimal"));
    window.resize(1366, 768);
    window.show();
    return app.exec();
}
