// The REST client: instance addresses and endpoints on their own; then over real HTTP against the
// fake server: request shape, Misskey's error answers, cancellation, and broken or hostile servers,
// which never crash the client or hold it past its time-out: every failure ends as one message of
// its kind.
#include "app/api/misskey_api.h"

#include "app/api/endpoints.h"
#include "app/model/timeline_kind.h"
#include "tests/app/support/client_fixture.h"

using namespace quill;
using namespace std::chrono_literals;
using namespace quill::test;
using json = nlohmann::json;

namespace {

const QString invalidResponse = QStringLiteral("The Misskey server returned an invalid response.");
const QString cancelled = QStringLiteral("The request was cancelled.");
const QString timedOut = QStringLiteral("The request timed out.");
const QString invalidInstance = QStringLiteral("Enter a valid Misskey instance address.");
const QString insecure = QStringLiteral("Misskey instances must use HTTPS unless they run on this Mac.");
const QString invalidEndpoint = QStringLiteral("The Misskey API endpoint is invalid.");
const QString success = QStringLiteral("<success>");

template <typename T>
QString messageOf(const std::optional<APIResult<T>> &result)
{
    if (!result)
        return QStringLiteral("<did not finish>");
    return result->ok() ? QStringLiteral("<success>") : result->error().errorDescription();
}

// A timeline of `count` copies of the quote note, as the server would send it.
QByteArray longTimeline(int count)
{
    QByteArrayList notes;
    notes.fill(readFixture(QStringLiteral("misskey/note-quote-with-files.json")).trimmed(), count);
    return '[' + notes.join(',') + ']';
}

} // namespace

class MisskeyAPITest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ClientFixture> f;

    MisskeyAPI client(std::optional<QString> token = QStringLiteral("tok-123"), RequestLimits limits = {10s, 1024 * 1024}) const
    {
        return MisskeyAPI(f->server.url(), std::move(token), f->network.get(), limits);
    }
    void serveAccount(const FakeResponse &response) { f->server.setEndpointResponse(endpoints::account(), response); }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<ClientFixture>();
        QVERIFY(f->start());
    }
    void cleanup() { f.reset(); }

    // Without a base the input is an instance address to normalise, else an endpoint to compose.
    void addresses_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        const QString example = QStringLiteral("https://misskey.example");
        for (const auto &[baseURL, input, expected] : QList<std::tuple<QString, QString, QString>>{
                 {{}, QStringLiteral("  misskey.example \n"), example},
                 {{}, QStringLiteral("https://misskey.example/notes/1?x=1#top"), example},
                 // Hosts are case-insensitive and Qt's URL type stores them lower-cased; the port stays.
                 {{}, QStringLiteral("http://LOCALHOST:3000"), QStringLiteral("http://localhost:3000")},
                 {{}, QStringLiteral("http://127.0.0.1:3000/api"), QStringLiteral("http://127.0.0.1:3000")},
                 {{}, QStringLiteral("http://[::1]:3000"), QStringLiteral("http://[::1]:3000")},
                 {{}, QStringLiteral("localhost:3000"), QStringLiteral("https://localhost:3000")},
                 {{}, QString(), invalidInstance},
                 {{}, QStringLiteral("ftp://misskey.example"), invalidInstance},
                 {{}, QStringLiteral("https://alice:secret@misskey.example"), invalidInstance},
                 {{}, QStringLiteral("https://@misskey.example"), invalidInstance},
                 {{}, QStringLiteral("misskey example.com"), invalidInstance},
                 {{}, QStringLiteral("http://misskey.example"), insecure},
                 {{}, QStringLiteral("http://192.168.1.20:3000"), insecure},
                 {{}, QStringLiteral("http://localhost.example.com"), insecure},
                 {example, QStringLiteral("i"), QStringLiteral("https://misskey.example/api/i")},
                 {example, QStringLiteral("//notes/create/"), QStringLiteral("https://misskey.example/api/notes/create")},
                 {example, QStringLiteral("ノート/création"), QStringLiteral("https://misskey.example/api/ノート/création")},
                 {example, QString(), invalidEndpoint},
                 {example, QStringLiteral("../admin"), invalidEndpoint},
                 {example, QStringLiteral("notes%2Fcreate"), invalidEndpoint},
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

    void requestsAreBearerJSONPosts()
    {
        QCOMPARE(awaitTask(client().me())->value().handle(), QStringLiteral("@alice"));
        const RecordedRequest request = f->last();
        QCOMPARE(request.method + ' ' + request.path.toUtf8() + ' ' + request.body, QByteArrayLiteral("POST /api/i {}"));
        QCOMPARE(request.header("Content-Type") + '|' + request.header("Accept") + '|' + request.header("Authorization"),
                 QByteArrayLiteral("application/json|application/json|Bearer tok-123"));
        // No credentials with an empty token; an absent one meets the server's 401 below.
        QVERIFY(awaitTask(client(QString()).requestData(QStringLiteral("notes/timeline"), json{{"limit", 40}}))->ok());
        QVERIFY(f->last().header("Authorization").isNull());
        QCOMPARE(f->last().body, QByteArrayLiteral(R"({"limit":40})"));
        // The state suite posts, renotes and reacts through the client. A reaction's answer is not read,
        // and requestData hands any 2xx body back as it came.
        f->server.setEndpointResponse(endpoints::createReaction(), FakeResponse::text("not json", "text/plain"));
        QVERIFY(awaitTask(client().react(QStringLiteral("9wq6b2q3r4"), QStringLiteral("👍")))->ok());
        QVERIFY(f->last(QStringLiteral("notes/reactions/create")).jsonBody() == (json{{"noteId", "9wq6b2q3r4"}, {"reaction", "👍"}}));
        f->server.setEndpointResponse(endpoints::deleteNote(), FakeResponse::text(" raw \n", "text/plain", 299));
        QCOMPARE(awaitTask(client().requestData(endpoints::deleteNote(), json::object()))->value(), QByteArrayLiteral(" raw \n"));
    }

    void tokenTravelsOnlyInTheHeaderAndNeverInClearText()
    {
        f->server.setRequiredToken(QStringLiteral("tok-123"));
        QVERIFY(awaitTask(client().createNote(QStringLiteral("hello"), NoteVisibility::public_, std::nullopt, std::nullopt))->ok());
        QVERIFY(!f->last().body.contains("tok-123") && !f->last().jsonBody().contains("i"));
        // Misskey's 401 carries a bearer challenge, which the network layer must not swallow.
        QCOMPARE(messageOf(awaitTask(client(std::nullopt).me())), QStringLiteral("Credential required. (CREDENTIAL_REQUIRED)"));
        QCOMPARE(messageOf(awaitTask(client(QStringLiteral("wrong")).me())),
                 QStringLiteral("Authentication failed. Please ensure your token is correct. (AUTHENTICATION_FAILED)"));
        f->server.clearRequests();
        QCOMPARE(messageOf(awaitTask(client(QStringLiteral("tok\r\nX-Injected: 1")).me())), invalidResponse);
        QVERIFY(f->server.requests().isEmpty());

        // Built directly, without the address check of normaliseInstance.
        for (const auto &[address, message] : QList<QPair<QString, QString>>{{QStringLiteral("http://misskey.example"), insecure},
                                                                             {QStringLiteral("file:///etc"), invalidInstance}}) {
            const MisskeyAPI direct(QUrl(address), QStringLiteral("tok-123"), f->network.get(), RequestLimits{1s, 1024});
            QCOMPARE(messageOf(awaitTask(direct.me(), 500ms)), message);
        }
    }

    void invalidRequestsSendNothing()
    {
        QCOMPARE(messageOf(awaitTask(client().requestData(QStringLiteral("../admin"), json::object()))), invalidEndpoint);
        json deep = json::object();
        json *level = &deep;
        for (int depth = 0; depth < 1000; ++depth)
            level = &((*level)["x"] = json::object());
        for (const json &parameters : {json::array({1, 2}), json{{"limit", std::nan("")}}, json{{"values", json::array({1.0, HUGE_VAL})}},
                                       json{{"text", std::string("\xff\xfe")}}, deep})
            QCOMPARE(messageOf(awaitTask(client().requestData(QStringLiteral("notes/create"), parameters))), invalidResponse);
        QVERIFY(f->server.requests().isEmpty());
    }

    void cancellation()
    {
        // Before sending: nothing is sent. After completion: nothing changes.
        RequestCancellation early;
        early.cancel();
        QCOMPARE(messageOf(awaitTask(client().me(early))), cancelled);
        QVERIFY(f->server.requests().isEmpty());
        RequestCancellation late;
        const auto done = awaitTask(client().me(late));
        late.cancel();
        QVERIFY(done && done->ok());

        // In flight (an answer that comes only when the test has given up): one cancellation ends
        // every request sharing it.
        serveAccount(FakeResponse::fixture(QStringLiteral("i-alice.json")).delayedBy(1h));
        RequestCancellation cancellation;
        const MisskeyAPI api = client();
        QCoro::Task<APIResult<MisskeyUser>> first = api.me(cancellation);
        QCoro::Task<APIResult<MisskeyUser>> second = api.me(cancellation);
        QVERIFY(f->waitForRequests(3));
        cancellation.cancel();
        const auto result = awaitTask(std::move(first));
        QCOMPARE(messageOf(result), cancelled);
        QCOMPARE(result->error().kind(), MisskeyAPIError::Kind::cancelled);
        QCOMPARE(messageOf(awaitTask(std::move(second))), cancelled);

        // Losing the network manager cancels the call in flight and every later one.
        QCoro::Task<APIResult<MisskeyUser>> third = client().me();
        QVERIFY(f->waitForRequests(4));
        f->network.reset();
        QCOMPARE(messageOf(awaitTask(std::move(third))), cancelled);
        QCOMPARE(messageOf(awaitTask(client().me())), cancelled);
    }

    void callsOutliveTheirClientAndRunSideBySide()
    {
        QCoro::Task<APIResult<MisskeyUser>> account = [this] { return client().me(); }();
        QCoro::Task<APIResult<QList<MisskeyNote>>> timeline =
            client().request<QList<MisskeyNote>>(endpoint(TimelineKind::home), json{{"limit", 40}});
        QVERIFY(awaitTask(std::move(timeline))->ok());
        QVERIFY(awaitTask(std::move(account))->ok());
        QCOMPARE(f->server.requests().size(), 2);
        // The manager deletes each reply once it has finished, possibly before the call has resumed.
        f->network->setAutoDeleteReplies(true);
        QCOMPARE(awaitTask(client().me())->value().handle(), QStringLiteral("@alice"));
    }

    void oneOutcomePerAnswer_data()
    {
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<qint64>("timeoutMs");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QString>("message"); // empty: any failure's text, as Qt words a broken connection
        QTest::addColumn<MisskeyAPIError::Kind>("kind");
        const MisskeyAPIError::Kind transport = MisskeyAPIError::Kind::transport;
        const auto row = [](const char *name, const FakeResponse &response, qint64 timeoutMs = 500, qint64 maxBytes = 256 * 1024,
                            const QString &message = invalidResponse, MisskeyAPIError::Kind kind = MisskeyAPIError::Kind::invalidResponse) {
            QTest::newRow(name) << response << timeoutMs << maxBytes << message << kind;
        };
        // Misskey's error objects, and the start of any other error body on one line.
        const auto refusal = [&row](const char *name, int status, const QByteArray &body, const QString &message) {
            row(name, FakeResponse::json(body, status), 500, 256 * 1024, message,
                message.startsWith(u"Misskey returned HTTP") ? MisskeyAPIError::Kind::http : MisskeyAPIError::Kind::server);
        };
        refusal("error object with code", 400, readFixture(QStringLiteral("misskey/error-400-invalid-param.json")),
                QStringLiteral("Invalid param. (INVALID_PARAM)"));
        refusal("no message, with code", 500, readFixture(QStringLiteral("misskey/error-500-no-message.json")),
                QStringLiteral("Misskey rejected the request. (INTERNAL_ERROR)"));
        refusal("no message, no code", 500, R"({"error":{}})", QStringLiteral("Misskey rejected the request."));
        refusal("message, no code", 403, R"({"error":{"message":"Forbidden."}})", QStringLiteral("Forbidden."));
        refusal("HTML page, on one line", 502, readFixture(QStringLiteral("misskey/error-502-bad-gateway.html")),
                QStringLiteral("Misskey returned HTTP 502: <html> <head><title>502 Bad Gateway</title></head> "
                               "<body> <center><h1>502 Bad Gateway</h1></center> <hr><center>nginx</center> </body> </html>"));
        refusal("long body, first 200 characters", 500, QByteArray(150, 'a') + "\r\n\r\n" + QByteArray(300, 'b'),
                QStringLiteral("Misskey returned HTTP 500: ") + QString(150, u'a') + u' ' + QString(49, u'b'));
        refusal("no split surrogate pair", 500, QByteArray(199, 'a') + "\xf0\x9f\x98\x80" + "tail",
                QStringLiteral("Misskey returned HTTP 500: ") + QString(199, u'a'));
        refusal("empty body", 502, QByteArray(), QStringLiteral("Misskey returned HTTP 502: No response body"));
        refusal("not UTF-8", 500, "\xc3\x28 broken", QStringLiteral("Misskey returned HTTP 500: No response body"));
        refusal("JSON that is no error object", 404, R"({"error":"gone"})", QStringLiteral(R"(Misskey returned HTTP 404: {"error":"gone"})"));
        row("malformed JSON", FakeResponse::json(readFixture(QStringLiteral("misskey/malformed-note-truncated.txt"))));
        row("HTML", FakeResponse::json("<html><body>Welcome to nginx!</body></html>"));
        row("empty", FakeResponse::json(""));
        row("wrong types", FakeResponse::json(R"({"id":42,"username":["alice"]})"));
        row("NUL bytes", FakeResponse::json(QByteArray("{\"id\":\"u\",\0\"username\":\"a\"}", 27)));
        row("deep nesting", FakeResponse::json(QByteArray(100000, '[') + QByteArray(100000, ']')));
        row("over the size limit", FakeResponse::json(longTimeline(200)));
        const FakeResponse timeline = FakeResponse::json(longTimeline(200));
        row("chunked over the limit", timeline.withBehaviour(FakeBehaviour::chunked));
        // The counterparts: chunked within the size, and a body over the default size within a larger one.
        const QByteArray account = readFixture(QStringLiteral("misskey/i-alice.json"));
        row("chunked within the limit", FakeResponse::json(account + QByteArray(40 * 1024, ' ')).withBehaviour(FakeBehaviour::chunked),
            10000, 256 * 1024, success);
        row("within a larger limit", FakeResponse::json(account + QByteArray(600 * 1024, ' ')), 10000, 1024 * 1024, success);
        // Refused as soon as the bytes are read, not when the body ends or a progress report is due.
        row("chunked, never ends", timeline.withBehaviour(FakeBehaviour::chunkedStall), 3600000);
        // Megabytes of brackets are refused by the nesting check, not after building a container each.
        row("megabytes of brackets", FakeResponse::json(QByteArray(4 * 1024 * 1024 - 1, '[')).withBehaviour(FakeBehaviour::chunked),
            20000, 32 * 1024 * 1024);
        // The declared length is a lie far over the limit; the client must not wait for it.
        const FakeResponse trickle = FakeResponse::json("{").withBehaviour(FakeBehaviour::trickleForever);
        row("endless body", trickle, 3600000, 1024);
        row("huge error page", FakeResponse::text(QByteArray(1024 * 1024, 'x'), "text/html", 500));
        const FakeResponse alice = FakeResponse::json(account);
        row("answer never comes", alice.delayedBy(1h), 500, 256 * 1024, timedOut, transport);
        row("body stops halfway", alice.withBehaviour(FakeBehaviour::stallMidBody), 500, 256 * 1024, timedOut, transport);
        // Bytes keep arriving, so only a deadline for the whole request can end it.
        row("body trickles forever", trickle, 500, 1024 * 1024 * 1024, timedOut, transport);
        // Whatever Qt makes of a broken answer before the connection closes, it is one clean failure.
        const auto raw = [&row](const char *name, const QByteArray &bytes, MisskeyAPIError::Kind kind) {
            row(name, FakeResponse::json(bytes).withBehaviour(FakeBehaviour::rawBytes), 10000, 1024 * 1024, QString(), kind);
        };
        row("closed without answer", FakeResponse().withBehaviour(FakeBehaviour::closeConnection), 10000, 1024 * 1024, QString(), transport);
        raw("garbage", "SSH-2.0-OpenSSH_9.2\r\n", transport);
        raw("bad status line", "HTTP/1.1 abc Nope\r\nContent-Length: 2\r\n\r\n{}", transport);
        raw("short body then close", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"id\"", transport);
        raw("bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n", MisskeyAPIError::Kind::invalidResponse);
    }

    void oneOutcomePerAnswer()
    {
        QFETCH(FakeResponse, response);
        QFETCH(qint64, timeoutMs);
        QFETCH(qint64, maxBytes);
        QFETCH(QString, message);
        QFETCH(MisskeyAPIError::Kind, kind);
        serveAccount(response);
        const auto result = awaitTask(client(QStringLiteral("tok-123"), RequestLimits{std::chrono::milliseconds(timeoutMs), maxBytes}).me(), 30s);
        if (message.isEmpty())
            QVERIFY2(result && !result->ok() && !messageOf(result).isEmpty(), qPrintable(messageOf(result)));
        else
            QCOMPARE(messageOf(result), message);
        if (result && !result->ok())
            QCOMPARE(result->error().kind(), kind);
    }

    void redirects()
    {
        // To another host: not followed, so the token never reaches it.
        FakeMisskeyServer elsewhere;
        QVERIFY(elsewhere.start());
        QUrl target = elsewhere.url();
        target.setHost(QStringLiteral("localhost"));
        serveAccount(FakeResponse::redirect(target.resolved(QUrl(QStringLiteral("/api/i"))), 307));
        QCOMPARE(messageOf(awaitTask(client().me())), QStringLiteral("Misskey returned HTTP 307: No response body"));
        QVERIFY(elsewhere.requests().isEmpty());

        // Within the instance: followed with the same body.
        f->server.clearRequests();
        serveAccount(FakeResponse::redirect(f->server.url().resolved(QUrl(QStringLiteral("/api/i-moved"))), 307));
        f->server.setEndpointResponse(QStringLiteral("i-moved"), FakeResponse::fixture(QStringLiteral("i-alice.json")));
        QVERIFY(awaitTask(client().me())->ok());
        QCOMPARE(f->server.requests().size(), 2);
        QCOMPARE(f->server.requests().at(1).body, QByteArrayLiteral("{}"));

        // A loop ends.
        serveAccount(FakeResponse::redirect(f->server.url().resolved(QUrl(QStringLiteral("/api/i"))), 307));
        const QString loop = messageOf(awaitTask(client().me()));
        QVERIFY2(loop.startsWith(QStringLiteral("Misskey returned HTTP 307")), qPrintable(loop));
    }
};

QTEST_GUILESS_MAIN(MisskeyAPITest)
#include "misskey_api_test.moc"
