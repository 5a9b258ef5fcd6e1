// Instance normalisation, endpoint composition, response validation and the error messages.
#include "app/api/misskey_api.h"

#include "tests/app/support/fake_misskey_server.h"

#include <QtTest/QTest>

using namespace quill;

namespace {

const QString invalidInstance = QStringLiteral("Enter a valid Misskey instance address.");
const QString insecure = QStringLiteral("Misskey instances must use HTTPS unless they run on this Mac.");
const QString invalidEndpoint = QStringLiteral("The Misskey API endpoint is invalid.");

} // namespace

class InstanceAddressTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Without a base the input is an instance address to normalise, else an endpoint to compose.
    void addresses_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        const QString example = QStringLiteral("https://misskey.example");
        for (const auto &[baseURL, input, expected] : QList<std::tuple<QString, QString, QString>>{
                 {{}, QStringLiteral("  misskey.example \n"), example},
                 {{}, QStringLiteral("HTTPS://misskey.example"), example},
                 {{}, QStringLiteral("https://misskey.example/notes/1?x=1#top"), example},
                 {{}, QStringLiteral("https://misskey.example:8443/"), QStringLiteral("https://misskey.example:8443")},
                 // Hosts are case-insensitive and Qt's URL type stores them lower-cased; the port stays.
                 {{}, QStringLiteral("http://LOCALHOST:3000"), QStringLiteral("http://localhost:3000")},
                 {{}, QStringLiteral("http://127.0.0.1:3000/api"), QStringLiteral("http://127.0.0.1:3000")},
                 {{}, QStringLiteral("http://[::1]:3000"), QStringLiteral("http://[::1]:3000")},
                 {{}, QStringLiteral("localhost:3000"), QStringLiteral("https://localhost:3000")},
                 {{}, QString(), invalidInstance},
                 {{}, QStringLiteral("ftp://misskey.example"), invalidInstance},
                 {{}, QStringLiteral("https://alice:secret@misskey.example"), invalidInstance},
                 {{}, QStringLiteral("https://@misskey.example"), invalidInstance},
                 {{}, QStringLiteral("https://"), invalidInstance},
                 {{}, QStringLiteral("misskey example.com"), invalidInstance},
                 {{}, QStringLiteral("https://misskey.example:70000"), invalidInstance},
                 {{}, QStringLiteral("http://misskey.example"), insecure},
                 {{}, QStringLiteral("http://192.168.1.20:3000"), insecure},
                 {{}, QStringLiteral("http://localhost.example.com"), insecure},
                 {example, QStringLiteral("i"), QStringLiteral("https://misskey.example/api/i")},
                 {example, QStringLiteral("//notes/create/"), QStringLiteral("https://misskey.example/api/notes/create")},
                 {example, QStringLiteral("hybrid-timeline/x_y"), QStringLiteral("https://misskey.example/api/hybrid-timeline/x_y")},
                 {example, QStringLiteral("ノート/création"), QStringLiteral("https://misskey.example/api/ノート/création")},
                 {QStringLiteral("http://localhost:3000"), QStringLiteral("i"), QStringLiteral("http://localhost:3000/api/i")},
                 {example, QString(), invalidEndpoint},
                 {example, QStringLiteral("../admin"), invalidEndpoint},
                 {example, QStringLiteral("i?x=1"), invalidEndpoint},
                 {example, QStringLiteral("notes%2Fcreate"), invalidEndpoint},
                 {example, QStringLiteral("notes\\create"), invalidEndpoint},
                 {example, QStringLiteral("@evil.example"), invalidEndpoint},
                 {example, QStringLiteral("notes/create\n"), invalidEndpoint},
                 {example, QStringLiteral("notes/😀"), invalidEndpoint},
             })
            QTest::newRow(qPrintable(baseURL + u' ' + input)) << baseURL << input << expected;
    }

    void addresses()
    {
        QFETCH(QString, base);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const APIResult<QUrl> url = base.isEmpty() ? MisskeyAPI::normaliseInstance(input) : MisskeyAPI::endpointURL(QUrl(base), input);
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
