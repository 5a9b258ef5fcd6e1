// Instance normalisation, endpoint composition, response validation and the error messages.
#include "app/api/misskey_api.h"

#include "tests/app/support/fixtures.h"

#include <QtTest/QTest>

using namespace quill;

namespace {

const QString invalidInstanceMessage = QStringLiteral("Enter a valid Misskey instance address.");
const QString insecureMessage = QStringLiteral("Misskey instances must use HTTPS unless they run on this Mac.");
const QString invalidEndpointMessage = QStringLiteral("The Misskey API endpoint is invalid.");

QUrl instance()
{
    return QUrl(QStringLiteral("https://misskey.example"));
}

QString failureMessage(const APIResult<QByteArray> &result)
{
    return result ? QStringLiteral("<success>") : result.error().errorDescription();
}

} // namespace

class InstanceAddressTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void normalisesAcceptedAddresses_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare host with blanks") << QStringLiteral("  misskey.example \n") << QStringLiteral("https://misskey.example");
        QTest::newRow("https kept") << QStringLiteral("https://misskey.example") << QStringLiteral("https://misskey.example");
        QTest::newRow("scheme lower-cased") << QStringLiteral("HTTPS://misskey.example") << QStringLiteral("https://misskey.example");
        QTest::newRow("path query fragment dropped") << QStringLiteral("https://misskey.example/notes/1?x=1#top")
                                                     << QStringLiteral("https://misskey.example");
        QTest::newRow("trailing slash dropped") << QStringLiteral("misskey.example/") << QStringLiteral("https://misskey.example");
        QTest::newRow("https port kept") << QStringLiteral("https://misskey.example:8443/") << QStringLiteral("https://misskey.example:8443");
        QTest::newRow("http localhost with port") << QStringLiteral("http://localhost:3000") << QStringLiteral("http://localhost:3000");
        QTest::newRow("http loopback v4") << QStringLiteral("http://127.0.0.1:3000/api") << QStringLiteral("http://127.0.0.1:3000");
        QTest::newRow("http loopback v6") << QStringLiteral("http://[::1]:3000") << QStringLiteral("http://[::1]:3000");
        QTest::newRow("bare localhost gets https") << QStringLiteral("localhost:3000") << QStringLiteral("https://localhost:3000");
    }

    void normalisesAcceptedAddresses()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const APIResult<QUrl> url = MisskeyAPI::normaliseInstance(input);
        QVERIFY2(url, qPrintable(input));
        QCOMPARE(url.value().toString(), expected);
    }

    // Hosts are case-insensitive and Qt's URL type stores them lower-cased; the port stays.
    void capitalisedLocalhostOverHttpIsLoopback()
    {
        const APIResult<QUrl> url = MisskeyAPI::normaliseInstance(QStringLiteral("http://LOCALHOST:3000"));
        QVERIFY(url);
        QCOMPARE(url.value().scheme(), QStringLiteral("http"));
        QCOMPARE(url.value().host().compare(QStringLiteral("LOCALHOST"), Qt::CaseInsensitive), 0);
        QCOMPARE(url.value().port(), 3000);
    }

    void refusesInvalidAddresses_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << QString() << invalidInstanceMessage;
        QTest::newRow("white space only") << QStringLiteral(" \t\n ") << invalidInstanceMessage;
        QTest::newRow("other scheme") << QStringLiteral("ftp://misskey.example") << invalidInstanceMessage;
        QTest::newRow("websocket scheme") << QStringLiteral("wss://misskey.example") << invalidInstanceMessage;
        QTest::newRow("user name") << QStringLiteral("https://alice@misskey.example") << invalidInstanceMessage;
        QTest::newRow("password") << QStringLiteral("https://alice:secret@misskey.example") << invalidInstanceMessage;
        QTest::newRow("empty user info") << QStringLiteral("https://@misskey.example") << invalidInstanceMessage;
        QTest::newRow("no host") << QStringLiteral("https://") << invalidInstanceMessage;
        QTest::newRow("blank inside host") << QStringLiteral("misskey example.com") << invalidInstanceMessage;
        QTest::newRow("port out of range") << QStringLiteral("https://misskey.example:70000") << invalidInstanceMessage;
        QTest::newRow("http remote host") << QStringLiteral("http://misskey.example") << insecureMessage;
        QTest::newRow("http private address") << QStringLiteral("http://192.168.1.20:3000") << insecureMessage;
        QTest::newRow("http localhost lookalike") << QStringLiteral("http://localhost.example.com") << insecureMessage;
    }

    void refusesInvalidAddresses()
    {
        QFETCH(QString, input);
        QFETCH(QString, message);
        const APIResult<QUrl> url = MisskeyAPI::normaliseInstance(input);
        QVERIFY2(!url, qPrintable(input));
        QCOMPARE(url.error().errorDescription(), message);
    }

    void composesEndpointPaths_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("expected");
        QTest::newRow("single segment") << QStringLiteral("i") << QStringLiteral("https://misskey.example/api/i");
        QTest::newRow("two segments") << QStringLiteral("notes/create") << QStringLiteral("https://misskey.example/api/notes/create");
        QTest::newRow("outer slashes") << QStringLiteral("//notes/create/") << QStringLiteral("https://misskey.example/api/notes/create");
        QTest::newRow("doubled inner slashes") << QStringLiteral("notes//create") << QStringLiteral("https://misskey.example/api/notes/create");
        QTest::newRow("hyphen and underscore") << QStringLiteral("notes/hybrid-timeline/x_y")
                                               << QStringLiteral("https://misskey.example/api/notes/hybrid-timeline/x_y");
    }

    void composesEndpointPaths()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, expected);
        const APIResult<QUrl> url = MisskeyAPI::endpointURL(instance(), endpoint);
        QVERIFY(url);
        QCOMPARE(url.value().toString(), expected);
    }

    void acceptsLettersOutsideASCII()
    {
        const APIResult<QUrl> url = MisskeyAPI::endpointURL(instance(), QStringLiteral("ノート/création"));
        QVERIFY(url);
        QCOMPARE(url.value().path(), QStringLiteral("/api/ノート/création"));
    }

    void keepsInstancePortAndScheme()
    {
        const APIResult<QUrl> url =
            MisskeyAPI::endpointURL(QUrl(QStringLiteral("http://localhost:3000")), QStringLiteral("notes/create"));
        QVERIFY(url);
        QCOMPARE(url.value().toString(), QStringLiteral("http://localhost:3000/api/notes/create"));
    }

    void refusesUnsafeEndpoints_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("empty") << QString();
        QTest::newRow("only slashes") << QStringLiteral("///");
        QTest::newRow("dot") << QStringLiteral("notes/./create");
        QTest::newRow("dot dot") << QStringLiteral("../admin");
        QTest::newRow("blank") << QStringLiteral("notes/cre ate");
        QTest::newRow("question mark") << QStringLiteral("i?x=1");
        QTest::newRow("percent") << QStringLiteral("notes%2Fcreate");
        QTest::newRow("hash") << QStringLiteral("i#x");
        QTest::newRow("colon") << QStringLiteral("https:");
        QTest::newRow("backslash") << QStringLiteral("notes\\create");
        QTest::newRow("at sign") << QStringLiteral("@evil.example");
        QTest::newRow("newline") << QStringLiteral("notes/create\n");
        QTest::newRow("emoji") << QStringLiteral("notes/😀");
    }

    void refusesUnsafeEndpoints()
    {
        QFETCH(QString, endpoint);
        const APIResult<QUrl> url = MisskeyAPI::endpointURL(instance(), endpoint);
        QVERIFY(!url);
        QCOMPARE(url.error().errorDescription(), invalidEndpointMessage);
    }

    void successfulStatusesReturnTheBodyUnchanged()
    {
        for (int status : {200, 204, 299}) {
            const APIResult<QByteArray> body = MisskeyAPI::validatedData(QByteArrayLiteral(" raw \n"), status);
            QVERIFY(body);
            QCOMPARE(body.value(), QByteArrayLiteral(" raw \n"));
        }
    }

    void notHTTPIsInvalidResponse()
    {
        QCOMPARE(failureMessage(MisskeyAPI::validatedData(QByteArrayLiteral("{}"), std::nullopt)),
                 QStringLiteral("The Misskey server returned an invalid response."));
    }

    void failingStatusMessages_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("error object with code")
            << 400 << test::readFixture(QStringLiteral("misskey/error-400-invalid-param.json"))
            << QStringLiteral("Invalid param. (INVALID_PARAM)");
        QTest::newRow("credential required")
            << 401 << test::readFixture(QStringLiteral("misskey/error-401-credential-required.json"))
            << QStringLiteral("Credential required. (CREDENTIAL_REQUIRED)");
        QTest::newRow("no message, with code")
            << 500 << test::readFixture(QStringLiteral("misskey/error-500-no-message.json"))
            << QStringLiteral("Misskey rejected the request. (INTERNAL_ERROR)");
        QTest::newRow("no message, no code") << 500 << QByteArray(R"({"error":{}})")
                                             << QStringLiteral("Misskey rejected the request.");
        QTest::newRow("message, no code") << 403 << QByteArray(R"({"error":{"message":"Forbidden."}})")
                                          << QStringLiteral("Forbidden.");
        QTest::newRow("HTML page, on one line")
            << 502 << test::readFixture(QStringLiteral("misskey/error-502-bad-gateway.html"))
            << QStringLiteral("Misskey returned HTTP 502: <html> <head><title>502 Bad Gateway</title></head> "
                              "<body> <center><h1>502 Bad Gateway</h1></center> <hr><center>nginx</center> </body> </html>");
        QTest::newRow("long body, first 200 characters")
            << 500 << (QByteArray(150, 'a') + "\r\n\r\n" + QByteArray(300, 'b'))
            << QStringLiteral("Misskey returned HTTP 500: ") + QString(150, QLatin1Char('a')) + QLatin1Char(' ') +
                   QString(49, QLatin1Char('b'));
        QTest::newRow("no split surrogate pair")
            << 500 << (QByteArray(199, 'a') + "\xf0\x9f\x98\x80" + "tail")
            << QStringLiteral("Misskey returned HTTP 500: ") + QString(199, QLatin1Char('a'));
        QTest::newRow("empty body") << 502 << QByteArray() << QStringLiteral("Misskey returned HTTP 502: No response body");
        QTest::newRow("white space body") << 503 << QByteArray(" \r\n\t ")
                                          << QStringLiteral("Misskey returned HTTP 503: No response body");
        QTest::newRow("not UTF-8") << 500 << QByteArray("\xc3\x28 broken")
                                   << QStringLiteral("Misskey returned HTTP 500: No response body");
        QTest::newRow("JSON that is no error object") << 404 << QByteArray(R"({"error":"gone"})")
                                                      << QStringLiteral(R"(Misskey returned HTTP 404: {"error":"gone"})");
        QTest::newRow("redirect") << 302 << QByteArray() << QStringLiteral("Misskey returned HTTP 302: No response body");
    }

    void failingStatusMessages()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QCOMPARE(failureMessage(MisskeyAPI::validatedData(body, status)), message);
    }

    void errorKindsCarryTheirPayload()
    {
        const APIResult<QByteArray> server = MisskeyAPI::validatedData(
            test::readFixture(QStringLiteral("misskey/error-429-rate-limit.json")), 429);
        QCOMPARE(server.error().kind(), MisskeyAPIError::Kind::server);
        QCOMPARE(server.error().text(), QStringLiteral("Rate limit exceeded. Please try again later."));
        QCOMPARE(server.error().code(), std::optional<QString>(QStringLiteral("RATE_LIMIT_EXCEEDED")));

        const APIResult<QByteArray> http = MisskeyAPI::validatedData(QByteArrayLiteral("  Bad gateway  "), 502);
        QCOMPARE(http.error().kind(), MisskeyAPIError::Kind::http);
        QCOMPARE(http.error().statusCode(), 502);
        QCOMPARE(http.error().text(), QStringLiteral("Bad gateway"));
    }

    void fixedMessages()
    {
        QCOMPARE(MisskeyAPIError::invalidInstance().errorDescription(), invalidInstanceMessage);
        QCOMPARE(MisskeyAPIError::insecureInstance().errorDescription(), insecureMessage);
        QCOMPARE(MisskeyAPIError::invalidEndpoint().errorDescription(), invalidEndpointMessage);
        QCOMPARE(MisskeyAPIError::invalidResponse().errorDescription(),
                 QStringLiteral("The Misskey server returned an invalid response."));
        QCOMPARE(MisskeyAPIError::cancelled().errorDescription(), QStringLiteral("The request was cancelled."));
        QCOMPARE(MisskeyAPIError::server(QStringLiteral("Nope."), QString()).errorDescription(), QStringLiteral("Nope. ()"));
        QCOMPARE(MisskeyAPIError::transport(QNetworkReply::ConnectionRefusedError, QStringLiteral("Connection refused"))
                     .errorDescription(),
                 QStringLiteral("Connection refused"));
    }
};

QTEST_GUILESS_MAIN(InstanceAddressTest)
#include "instance_address_test.moc"
