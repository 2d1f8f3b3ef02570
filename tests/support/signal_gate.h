#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>

// Lets a test hold an asynchronous computation until it decides to let it finish.
class SignalGate : public QObject {
    Q_OBJECT
public:
    void open() { Q_EMIT opened(); }
    QCoro::Task<> wait() { co_await qCoro(this, &SignalGate::opened); }

Q_SIGNALS:
    void opened();
};
