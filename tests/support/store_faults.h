#pragma once

#include "connectors/store_connector.h"
#include "support/recording_http_peer.h"

#include <QTest>

#include <chrono>
#include <string>

// How a store's route fails in a test, as real services fail:
// - "drop": the answer's head goes out, then the connection closes before its body;
// - "stall": nothing is answered until the peer stops (the connector's time-out ends it first);
// - "<status>" or "<status>:<Retry-After>": an error answer with the store's JSON message.
inline void answerFault(RecordingHttpPeer &peer, const std::string &fault, httplib::Response &res)
{
    if (fault == "drop") {
        res.status = 200;
        res.set_content_provider(64, "application/json",
                                 [](size_t, size_t, httplib::DataSink &) { return false; });
        return;
    }
    if (fault == "stall") {
        peer.pause(std::chrono::seconds(30));
        res.status = 504;
        return;
    }
    const auto colon = fault.find(':');
    res.status = std::stoi(fault.substr(0, colon));
    if (colon != std::string::npos) res.set_header("Retry-After", fault.substr(colon + 1));
    res.set_content("{\"code\":\"refused\",\"message\":\"Refused with " + fault.substr(0, colon) + "\"}",
                    "application/json");
}

// The failures each connector tells apart, and the cause each must report. An empty fault is a
// medium whose file is missing.
inline void addFaultRows()
{
    using Cause = qm::PublishFailureCause;
    using Kind = Cause::Kind;
    using namespace std::chrono_literals;
    QTest::addColumn<std::string>("fault");
    QTest::addColumn<Cause>("cause");
    QTest::newRow("connection drop") << std::string("drop") << Cause{Kind::connection};
    QTest::newRow("time-out") << std::string("stall") << Cause{Kind::timeout};
    QTest::newRow("429 with Retry-After") << std::string("429:7") << Cause{Kind::http, 429, 7000ms};
    QTest::newRow("503 with Retry-After") << std::string("503:120") << Cause{Kind::http, 503, 120000ms};
    QTest::newRow("503") << std::string("503") << Cause{Kind::http, 503};
    QTest::newRow("500") << std::string("500") << Cause{Kind::http, 500};
    for (const int status : {400, 401, 403, 404, 422}) {
        QTest::newRow(qPrintable(QString::number(status))) << std::to_string(status) << Cause{Kind::http, status};
    }
    QTest::newRow("missing file") << std::string() << Cause{Kind::invalid};
}

namespace QTest {
template <>
inline char *toString(const qm::PublishFailureCause &cause)
{
    const char *kinds[] = {"connection", "timeout", "http", "invalid", "other"};
    return qstrdup(QStringLiteral("%1 status %2 retry after %3 ms")
                       .arg(QLatin1String(kinds[int(cause.kind)]))
                       .arg(cause.status.value_or(0))
                       .arg(cause.retryAfter ? qint64(cause.retryAfter->count()) : qint64(-1))
                       .toUtf8()
                       .constData());
}
} // namespace QTest

// Short limits, so that a stalled store fails within a test's patience.
inline qm::HttpTimeouts faultTimeouts()
{
    using namespace std::chrono_literals;
    return qm::HttpTimeouts{.connect = 5s, .send = 2s, .receive = 500ms};
}
