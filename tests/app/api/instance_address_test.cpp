// Instance normalisation, endpoint composition, response validation and the error messages.
#include "app/api/misskey_api.h"

#include "tests/app/support/fake_misskey_server.h"

#include <QtTest/QTest>

using namespace quill;

namespace {

const QString invalidInstance = QStringLiteral("Enter a valid Misskey instance address.");
const QString insecure = QStringLiteral("Misskey instances must use HTTPS unless they run on this Mac.");
const QString invalidEndpoint = QStringLiteral("The Misskey API endpoint is invalid.");

// The address a result holds, or its error message.
QString outcome(const APIResult<QUrl> &url)
{
    return url ? url.value().toString() : url.error().errorDescription();
}

struct Row {
    QString base;
    QString input;
    QString expected;
};

void addRows(const QList<Row> &rows)
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    for (const auto &[base, input, expected] : rows)
        QTest::newRow(qPrintable(input)) << base << input << expected;
}

} // namespace

class InstanceAddressTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void normalisesInstances_data()
    {
        const QString example = QStringLiteral("https://misskey.example");
        addRows({
            {{}, QStringLiteral("  misskey.example \n"), example},
            {{}, QStringLiteral("https://misskey.example"), example},
            {{}, QStringLiteral("HTTPS://misskey.example"), example},
            {{}, QStringLiteral("https://misskey.example/notes/1?x=1#top"), example},
            {{}, QStringLiteral("https://misskey.example:8443/"), QStringLiteral("https://misskey.example:8443")},
            // Hosts are case-insensitive and Qt's URL type stores them lower-cased; the port stays.
            {{}, QStringLiteral("http://LOCALHOST:3000"), QStringLiteral("http://localhost:3000")},
            {{}, QStringLiteral("http://127.0.0.1:3000/api"), QStringLiteral("http://127.0.0.1:3000")},
            {{}, QStringLiteral("http://[::1]:3000"), QStringLiteral("http://[::1]:3000")},
            {{}, QStringLiteral("localhost:3000"), QStringLiteral("https://localhost:3000")},
            {{}, QString(), invalidInstance},
            {{}, QStringLiteral(" \t\n "), invalidInstance},
            {{}, QStringLiteral("ftp://misskey.example"), invalidInstance},
            {{}, QStringLiteral("https://alice:secret@misskey.example"), invalidInstance},
            {{}, QStringLiteral("https://@misskey.example"), invalidInstance},
            {{}, QStringLiteral("https://"), invalidInstance},
            {{}, QStringLiteral("misskey example.com"), invalidInstance},
            {{}, QStringLiteral("https://misskey.example:70000"), invalidInstance},
            {{}, QStringLiteral("http://misskey.example"), insecure},
            {{}, QStringLiteral("http://192.168.1.20:3000"), insecure},
            {{}, QStringLiteral("http://localhost.example.com"), insecure},
        });
    }

    void normalisesInstances()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(outcome(MisskeyAPI::normaliseInstance(input)), expected);
    }

    void composesEndpoints_data()
    {
        const QString base = QStringLiteral("https://misskey.example");
        const QString create = QStringLiteral("https://misskey.example/api/notes/create");
        addRows({
            {base, QStringLiteral("i"), QStringLiteral("https://misskey.example/api/i")},
            {base, QStringLiteral("notes/create"), create},
            {base, QStringLiteral("//notes/create/"), create},
            {base, QStringLiteral("notes//create"), create},
            {base, QStringLiteral("notes/hybrid-timeline/x_y"), QStringLiteral("https://misskey.example/api/notes/hybrid-timeline/x_y")},
            {base, QStringLiteral("ノート/création"), QStringLiteral("https://misskey.example/api/ノート/création")},
            {QStringLiteral("http://localhost:3000"), QStringLiteral("notes/create"), QStringLiteral("http://localhost:3000/api/notes/create")},
            {base, QString(), invalidEndpoint},
            {base, QStringLiteral("///"), invalidEndpoint},
            {base, QStringLiteral("notes/./create"), invalidEndpoint},
            {base, QStringLiteral("../admin"), invalidEndpoint},
            {base, QStringLiteral("notes/cre ate"), invalidEndpoint},
            {base, QStringLiteral("i?x=1"), invalidEndpoint},
            {base, QStringLiteral("notes%2Fcreate"), invalidEndpoint},
            {base, QStringLiteral("i#x"), invalidEndpoint},
            {base, QStringLiteral("https:"), invalidEndpoint},
            {base, QStringLiteral("notes\\create"), invalidEndpoint},
            {base, QStringLiteral("@evil.example"), invalidEndpoint},
            {base, QStringLiteral("notes/create\n"), invalidEndpoint},
            {base, QStringLiteral("notes/😀"), invalidEndpoint},
        });
    }

    void composesEndpoints()
    {
        QFETCH(QString, base);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const APIResult<QUrl> url = MisskeyAPI::endpointURL(QUrl(base), input);
        QCOMPARE(url ? url.value().toString(QUrl::FullyDecoded) : url.error().errorDescription(), expected);
    }

    void validatesResponses_data()
    {
        const auto fixture = [](const char *name) { return test::readFixture(QStringLiteral("misskey/") + QLatin1String(name)); };
        QTest::addColumn<int>("status"); // 0: no HTTP answer at all
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message"); // empty: the body comes back unchanged
        for (int status : {200, 204, 299})
            QTest::addRow("%d", status) << status << QByteArray(" raw \n") << QString();
        QTest::newRow("not HTTP") << 0 << QByteArray("{}") << QStringLiteral("The Misskey server returned an invalid response.");
        QTest::newRow("error object with code") << 400 << fixture("error-400-invalid-param.json")
                                                << QStringLiteral("Invalid param. (INVALID_PARAM)");
        QTest::newRow("credential required") << 401 << fixture("error-401-credential-required.json")
                                             << QStringLiteral("Credential required. (CREDENTIAL_REQUIRED)");
        QTest::newRow("no message, with code") << 500 << fixture("error-500-no-message.json")
                                               << QStringLiteral("Misskey rejected the request. (INTERNAL_ERROR)");
        QTest::newRow("no message, no code") << 500 << QByteArray(R"({"error":{}})") << QStringLiteral("Misskey rejected the request.");
        QTest::newRow("message, no code") << 403 << QByteArray(R"({"error":{"message":"Forbidden."}})") << QStringLiteral("Forbidden.");
        QTest::newRow("HTML page, on one line")
            << 502 << fixture("error-502-bad-gateway.html")
            << QStringLiteral("Misskey returned HTTP 502: <html> <head><title>502 Bad Gateway</title></head> "
                              "<body> <center><h1>502 Bad Gateway</h1></center> <hr><center>nginx</center> </body> </html>");
        QTest::newRow("long body, first 200 characters")
            << 500 << (QByteArray(150, 'a') + "\r\n\r\n" + QByteArray(300, 'b'))
            << QStringLiteral("Misskey returned HTTP 500: ") + QString(150, u'a') + u' ' + QString(49, u'b');
        QTest::newRow("no split surrogate pair") << 500 << (QByteArray(199, 'a') + "\xf0\x9f\x98\x80" + "tail")
                                                 << QStringLiteral("Misskey returned HTTP 500: ") + QString(199, u'a');
        QTest::newRow("empty body") << 502 << QByteArray() << QStringLiteral("Misskey returned HTTP 502: No response body");
        QTest::newRow("white space body") << 503 << QByteArray(" \r\n\t ") << QStringLiteral("Misskey returned HTTP 503: No response body");
        QTest::newRow("not UTF-8") << 500 << QByteArray("\xc3\x28 broken") << QStringLiteral("Misskey returned HTTP 500: No response body");
        QTest::newRow("JSON that is no error object") << 404 << QByteArray(R"({"error":"gone"})")
                                                      << QStringLiteral(R"(Misskey returned HTTP 404: {"error":"gone"})");
        QTest::newRow("redirect") << 302 << QByteArray() << QStringLiteral("Misskey returned HTTP 302: No response body");
    }

    void validatesResponses()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        const APIResult<QByteArray> result = MisskeyAPI::validatedData(body, status ? std::optional<int>(status) : std::nullopt);
        if (message.isEmpty())
            QCOMPARE(result.value(), body);
        else
            QCOMPARE(result ? QStringLiteral("<success>") : result.error().errorDescription(), message);
    }

    void errorKindsCarryTheirPayload()
    {
        const APIResult<QByteArray> server =
            MisskeyAPI::validatedData(test::readFixture(QStringLiteral("misskey/error-429-rate-limit.json")), 429);
        QCOMPARE(server.error().kind(), MisskeyAPIError::Kind::server);
        QCOMPARE(server.error().text(), QStringLiteral("Rate limit exceeded. Please try again later."));
        QCOMPARE(server.error().code(), std::optional<QString>(QStringLiteral("RATE_LIMIT_EXCEEDED")));

        const APIResult<QByteArray> http = MisskeyAPI::validatedData(QByteArrayLiteral("  Bad gateway  "), 502);
        QCOMPARE(http.error().kind(), MisskeyAPIError::Kind::http);
        QCOMPARE(http.error().statusCode(), 502);
        QCOMPARE(http.error().text(), QStringLiteral("Bad gateway"));

        QCOMPARE(MisskeyAPIError::server(QStringLiteral("Nope."), QString()).errorDescription(), QStringLiteral("Nope. ()"));
        QCOMPARE(MisskeyAPIError::transport(QNetworkReply::ConnectionRefusedError, QStringLiteral("Connection refused"))
                     .errorDescription(),
                 QStringLiteral("Connection refused"));
    }
};

QTEST_GUILESS_MAIN(InstanceAddressTest)
#include "instance_address_test.moc"
