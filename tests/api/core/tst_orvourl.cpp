#include "core/orvoUrl.h"

#include "core/model/cmmetatypes.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <sstream>
#include <type_traits>

static_assert(std::is_convertible<QString, OrvoUrl>::value, "");
static_assert(std::is_convertible<QUrl, OrvoUrl>::value, "");

namespace {

OrvoUrl encoded(const char* url)
{
    return OrvoUrl::fromEncoded(QByteArray(url));
}

OrvoUrl withQuery(const char* query)
{
    return OrvoUrl::fromEncoded(QByteArray("http://host/path?") + query);
}

} // namespace

class Receiver : public QObject
{
    Q_OBJECT

public:
    OrvoUrl received;

public slots:
    void take(const OrvoUrl& url)
    {
        received = url;
        emit taken();
    }

signals:
    void taken();
};

class tst_OrvoUrl : public QObject
{
    Q_OBJECT

private slots:
    void aNewUrlIsEmpty();
    void percentSignsOfTextStandForThemselves_data();
    void percentSignsOfTextStandForThemselves();
    void textIsTakenTolerantly();
    void aUrlTakenFromQtKeepsItsEscapes();
    void copiesAreIndependent();
    void urlsCompareByContent();
    void strayPercentSignsOfEncodedBytesStandForThemselves_data();
    void strayPercentSignsOfEncodedBytesStandForThemselves();
    void localFilesKeepTheirNames();
    void percentEncodingGoesBothWays();
    void partsAreReadAndSet();
    void userPartsAreTakenLiterally();
    void encodedPartsKeepTheirEscapes();
    void clearLeavesNothing();
    void queryItemsAreAddedFoundAndRemoved();
    void delimitersInAQueryItemAreEscaped();
    void encodedQueryItemsEndAtTheirFirstZeroByte();
    void encodedQueryItemsKeepTheirEscapes();
    void clearedQueryLeavesNoQuestionMark();
    void encodedQueryIsSetAndRead();
    void textFormIsDecodedAsFarAsPossible_data();
    void textFormIsDecodedAsFarAsPossible();
    void theStreamShowsTheTextForm();
    void cachePathKnowsNoFragment();
    void relativeUrlsAreResolved();
    void aRegisteredUrlTravelsToAnotherThread();
};

void tst_OrvoUrl::aNewUrlIsEmpty()
{
    const OrvoUrl url;
    QVERIFY(url.isEmpty());
    QVERIFY(!url.isValid());
    QCOMPARE(url.port(), -1);
    QVERIFY(!url.hasQuery());
    QVERIFY(!url.hasFragment());
    QVERIFY(url.queryItems().isEmpty());
    QVERIFY(url.toEncoded().isEmpty());
    QVERIFY(url.toString().isEmpty());
    QVERIFY(url.cachePath().isEmpty());
}

void tst_OrvoUrl::percentSignsOfTextStandForThemselves_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("escape") << "file:///a%20b"
                            << "/a%20b" << QByteArray("file:///a%2520b");
    QTest::newRow("stray") << "file:///100%"
                           << "/100%" << QByteArray("file:///100%25");
    QTest::newRow("one digit") << "file:///5%2"
                               << "/5%2" << QByteArray("file:///5%252");
    QTest::newRow("escaped sign") << "file:///a%25b"
                                  << "/a%25b" << QByteArray("file:///a%2525b");
    QTest::newRow("several") << "file:///%%41"
                             << "/%%41" << QByteArray("file:///%25%2541");
    QTest::newRow("none") << "file:///plain"
                          << "/plain" << QByteArray("file:///plain");
}

void tst_OrvoUrl::percentSignsOfTextStandForThemselves()
{
    QFETCH(QString, text);
    QFETCH(QString, path);
    QFETCH(QByteArray, bytes);
    OrvoUrl assigned(QStringLiteral("http://other"));
    assigned = text;
    OrvoUrl set(QStringLiteral("http://other"));
    set.setUrl(text);
    for (const OrvoUrl& url : {OrvoUrl(text), assigned, set}) {
        QVERIFY(url.isValid());
        QCOMPARE(url.path(), path);
        QCOMPARE(url.toEncoded(), bytes);
    }
}

void tst_OrvoUrl::textIsTakenTolerantly()
{
    const OrvoUrl url(QStringLiteral("http://host/a b/\u00e9?q=x y"));
    QVERIFY(url.isValid());
    QCOMPARE(url.toEncoded(), QByteArray("http://host/a%20b/%C3%A9?q=x%20y"));
    QVERIFY(!OrvoUrl(QStringLiteral("http://host:port/")).isValid());
}

void tst_OrvoUrl::aUrlTakenFromQtKeepsItsEscapes()
{
    const OrvoUrl url(QUrl(QStringLiteral("http://host/a%20b")));
    QCOMPARE(url.path(), QStringLiteral("/a b"));
    QCOMPARE(url.toEncoded(), QByteArray("http://host/a%20b"));
}

void tst_OrvoUrl::copiesAreIndependent()
{
    const OrvoUrl url = encoded("http://host/a");
    OrvoUrl copy = url;
    copy.setPath(QStringLiteral("/b"));
    QCOMPARE(url.path(), QStringLiteral("/a"));
    QCOMPARE(copy.path(), QStringLiteral("/b"));
}

void tst_OrvoUrl::urlsCompareByContent()
{
    QVERIFY(encoded("http://host/a") == OrvoUrl(QStringLiteral("http://host/a")));
    QVERIFY(!(encoded("http://host/a") != OrvoUrl(QStringLiteral("http://host/a"))));
    QVERIFY(encoded("http://host/a") != encoded("http://host/b"));
    QVERIFY(!(encoded("http://host/a") == encoded("http://host/b")));
    QVERIFY(encoded("http://host/a%20b") != OrvoUrl(QStringLiteral("http://host/a%20b")));
}

void tst_OrvoUrl::strayPercentSignsOfEncodedBytesStandForThemselves_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("repaired");
    QTest::newRow("escape") << QByteArray("/a%20b") << "/a b" << QByteArray("/a%20b");
    QTest::newRow("escape at the end") << QByteArray("/a%20") << "/a " << QByteArray("/a%20");
    QTest::newRow("small letters") << QByteArray("/a%c3%a9") << "/a\u00e9" << QByteArray("/a%C3%A9");
    QTest::newRow("single digit") << QByteArray("/a%2/b") << "/a%2/b" << QByteArray("/a%252/b");
    QTest::newRow("single digit at the end") << QByteArray("/a%2") << "/a%2" << QByteArray("/a%252");
    QTest::newRow("sign at the end") << QByteArray("/a%") << "/a%" << QByteArray("/a%25");
    QTest::newRow("second no digit") << QByteArray("/a%2g") << "/a%2g" << QByteArray("/a%252g");
    QTest::newRow("first no digit") << QByteArray("/a%g2") << "/a%g2" << QByteArray("/a%25g2");
    QTest::newRow("two signs") << QByteArray("/a%%41") << "/a%A" << QByteArray("/a%25A");
    QTest::newRow("one of each") << QByteArray("/50%-%20off") << "/50%- off" << QByteArray("/50%25-%20off");
}

void tst_OrvoUrl::strayPercentSignsOfEncodedBytesStandForThemselves()
{
    QFETCH(QByteArray, bytes);
    const OrvoUrl url = OrvoUrl::fromEncoded(bytes);
    QVERIFY(url.isValid());
    QTEST(url.path(), "path");
    QTEST(url.toEncoded(), "repaired");
}

void tst_OrvoUrl::localFilesKeepTheirNames()
{
    const OrvoUrl url = OrvoUrl::fromLocalFile(QStringLiteral("/tmp/50%20 #1?.txt"));
    QCOMPARE(url.scheme(), QStringLiteral("file"));
    QCOMPARE(url.path(), QStringLiteral("/tmp/50%20 #1?.txt"));
    QVERIFY(!url.hasQuery());
    QVERIFY(!url.hasFragment());
    QCOMPARE(url.toEncoded(), QByteArray("file:///tmp/50%2520%20%231%3F.txt"));
}

void tst_OrvoUrl::percentEncodingGoesBothWays()
{
    const QString text = QStringLiteral("a b/\u00e9%");
    QCOMPARE(OrvoUrl::toPercentEncoding(text), QByteArray("a%20b%2F%C3%A9%25"));
    QCOMPARE(OrvoUrl::toPercentEncoding(text, QByteArray("/")), QByteArray("a%20b/%C3%A9%25"));
    QCOMPARE(OrvoUrl::toPercentEncoding(text, QByteArray(), QByteArray("a")), QByteArray("%61%20b%2F%C3%A9%25"));
    QCOMPARE(OrvoUrl::fromPercentEncoding(OrvoUrl::toPercentEncoding(text)), text);
}

void tst_OrvoUrl::partsAreReadAndSet()
{
    OrvoUrl url = encoded("http://user:secret@host:8080/path?q=1#part");
    QCOMPARE(url.scheme(), QStringLiteral("http"));
    QCOMPARE(url.authority(), QStringLiteral("user:secret@host:8080"));
    QCOMPARE(url.userName(), QStringLiteral("user"));
    QCOMPARE(url.password(), QStringLiteral("secret"));
    QCOMPARE(url.host(), QStringLiteral("host"));
    QCOMPARE(url.port(), 8080);
    QCOMPARE(url.path(), QStringLiteral("/path"));
    QVERIFY(url.hasQuery());
    QCOMPARE(url.encodedQuery(), QByteArray("q=1"));
    QVERIFY(url.hasFragment());
    QCOMPARE(url.fragment(), QStringLiteral("part"));

    url.setScheme(QStringLiteral("https"));
    url.setAuthority(QStringLiteral("nobody@nowhere:1"));
    QCOMPARE(url.toEncoded(), QByteArray("https://nobody@nowhere:1/path?q=1#part"));
    url.setUserName(QStringLiteral("u"));
    url.setPassword(QStringLiteral("p"));
    url.setHost(QStringLiteral("there"));
    url.setPort(81);
    url.setPath(QStringLiteral("/other"));
    url.setFragment(QStringLiteral("end"));
    QCOMPARE(url.toEncoded(), QByteArray("https://u:p@there:81/other?q=1#end"));
}

void tst_OrvoUrl::userPartsAreTakenLiterally()
{
    OrvoUrl url = encoded("http://host");
    url.setUserName(QStringLiteral("a%20@"));
    url.setPassword(QStringLiteral("b:%41"));
    url.setPath(QStringLiteral("/c%20?"));
    QCOMPARE(url.userName(), QStringLiteral("a%20@"));
    QCOMPARE(url.password(), QStringLiteral("b:%41"));
    QCOMPARE(url.path(), QStringLiteral("/c%20?"));
    QCOMPARE(url.toEncoded(), QByteArray("http://a%2520%40:b:%2541@host/c%2520%3F"));
}

void tst_OrvoUrl::encodedPartsKeepTheirEscapes()
{
    OrvoUrl url = encoded("http://host/");
    url.setEncodedPath("/a%20b%2Fc");
    QCOMPARE(url.path(), QStringLiteral("/a b/c"));
    QCOMPARE(url.toEncoded(), QByteArray("http://host/a%20b%2Fc"));
    url.setEncodedHost("%68%6Fst2");
    QCOMPARE(url.host(), QStringLiteral("host2"));
}

void tst_OrvoUrl::clearLeavesNothing()
{
    OrvoUrl url = encoded("http://host/a?b#c");
    url.clear();
    QVERIFY(url.isEmpty());
    QVERIFY(url == OrvoUrl());
}

void tst_OrvoUrl::queryItemsAreAddedFoundAndRemoved()
{
    OrvoUrl url = encoded("http://host/path");
    QVERIFY(!url.hasQueryItem(QStringLiteral("a")));
    url.addQueryItem(QStringLiteral("a"), QStringLiteral("1"));
    url.addQueryItem(QStringLiteral("b"), QStringLiteral("x y"));
    url.addQueryItem(QStringLiteral("a"), QStringLiteral("2"));
    QCOMPARE(url.toEncoded(), QByteArray("http://host/path?a=1&b=x%20y&a=2"));
    QVERIFY(url.hasQueryItem(QStringLiteral("a")));
    QVERIFY(!url.hasQueryItem(QStringLiteral("A")));
    QCOMPARE(url.queryItemValue(QStringLiteral("a")), QStringLiteral("1"));
    QCOMPARE(url.queryItemValue(QStringLiteral("b")), QStringLiteral("x y"));
    QCOMPARE(url.queryItemValue(QStringLiteral("none")), QString());
    using Items = QList<QPair<QString, QString>>;
    QCOMPARE(url.queryItems(), (Items{{QStringLiteral("a"), QStringLiteral("1")},
                                      {QStringLiteral("b"), QStringLiteral("x y")},
                                      {QStringLiteral("a"), QStringLiteral("2")}}));

    url.removeQueryItem(QStringLiteral("a"));
    QCOMPARE(url.encodedQuery(), QByteArray("b=x%20y&a=2"));
    url.removeQueryItem(QStringLiteral("none"));
    QCOMPARE(url.encodedQuery(), QByteArray("b=x%20y&a=2"));
    url.removeQueryItem(QStringLiteral("a"));
    url.removeQueryItem(QStringLiteral("b"));
    QVERIFY(!url.hasQuery());
}

void tst_OrvoUrl::delimitersInAQueryItemAreEscaped()
{
    OrvoUrl url = encoded("http://host/path");
    url.addQueryItem(QStringLiteral("k=&#"), QStringLiteral("v=&#"));
    QCOMPARE(url.queryItems().size(), 1);
    QCOMPARE(url.toEncoded(), QByteArray("http://host/path?k%3D%26%23=v%3D%26%23"));
    QVERIFY(!url.hasFragment());
}

void tst_OrvoUrl::encodedQueryItemsEndAtTheirFirstZeroByte()
{
    OrvoUrl url = encoded("http://host/path");
    url.addEncodedQueryItem(QByteArray("key\0tail", 8), QByteArray("value\0tail", 10));
    QCOMPARE(url.encodedQuery(), QByteArray("key=value"));
    url.addEncodedQueryItem(QByteArray("none"), QByteArray());
    QCOMPARE(url.encodedQuery(), QByteArray("key=value&none="));
}

void tst_OrvoUrl::encodedQueryItemsKeepTheirEscapes()
{
    OrvoUrl url = encoded("http://host/path");
    url.addEncodedQueryItem("a%26b", "c%26d%20e%C3%A9");
    QCOMPARE(url.encodedQuery(), QByteArray("a%26b=c%26d%20e%C3%A9"));
    QCOMPARE(url.encodedQueryItemValue("a%26b"), QByteArray("c%26d%20e%C3%A9"));
    QCOMPARE(url.encodedQueryItemValue("none"), QByteArray());
    url.addEncodedQueryItem("\xC3\xA9", "\xC3\xA9");
    QCOMPARE(url.encodedQueryItemValue("\xC3\xA9"), QByteArray("%C3%A9"));
}

void tst_OrvoUrl::clearedQueryLeavesNoQuestionMark()
{
    OrvoUrl url = withQuery("a=1&b=2");
    url.clearQueryItems();
    QVERIFY(!url.hasQuery());
    QCOMPARE(url.toEncoded(), QByteArray("http://host/path"));
}

void tst_OrvoUrl::encodedQueryIsSetAndRead()
{
    OrvoUrl url = encoded("http://host/path");
    QCOMPARE(url.encodedQuery(), QByteArray());
    url.setEncodedQuery("a=%26&b=\xC3\xA9 x");
    QCOMPARE(url.encodedQuery(), QByteArray("a=%26&b=%C3%A9%20x"));
    QCOMPARE(url.queryItems().size(), 2);
    url.setEncodedQuery(QByteArray());
    QVERIFY(!url.hasQuery());
}

void tst_OrvoUrl::textFormIsDecodedAsFarAsPossible_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("blank") << QByteArray("http://host/a%20b") << "http://host/a b";
    QTest::newRow("delimiters") << QByteArray("http://host/a%2Fb%3Fc?d=%26%23") << "http://host/a/b?c?d=&#";
    QTest::newRow("accent") << QByteArray("http://host/%C3%A9") << "http://host/\u00e9";
    QTest::newRow("escaped sign") << QByteArray("http://host/100%25") << "http://host/100%";
    QTest::newRow("escaped escape") << QByteArray("http://host/a%2520b") << "http://host/a%20b";
    QTest::newRow("fragment") << QByteArray("http://host/#%20") << "http://host/# ";
}

void tst_OrvoUrl::textFormIsDecodedAsFarAsPossible()
{
    QFETCH(QByteArray, bytes);
    QTEST(OrvoUrl::fromEncoded(bytes).toString(), "text");
}

void tst_OrvoUrl::theStreamShowsTheTextForm()
{
    std::ostringstream stream;
    stream << encoded("http://host/%C3%A9%20b") << '|';
    QCOMPARE(QByteArray::fromStdString(stream.str()), QByteArray("http://host/\xC3\xA9 b|"));
}

void tst_OrvoUrl::cachePathKnowsNoFragment()
{
    const OrvoUrl url = encoded("http://host/a%20b?c=1#one");
    QCOMPARE(url.cachePath(), QByteArray("http://host/a%20b?c=1"));
    QCOMPARE(url.cachePath(), encoded("http://host/a%20b?c=1#two").cachePath());
    QCOMPARE(url.cachePath(), encoded("http://host/a%20b?c=1#").cachePath());
    QCOMPARE(url.fragment(), QStringLiteral("one"));
}

void tst_OrvoUrl::relativeUrlsAreResolved()
{
    const OrvoUrl base = encoded("http://host/a/b/c?d");
    QCOMPARE(base.resolved(encoded("../e%20f")).toEncoded(), QByteArray("http://host/a/e%20f"));
    QCOMPARE(base.resolved(encoded("ftp://other/x")).toEncoded(), QByteArray("ftp://other/x"));
}

void tst_OrvoUrl::aRegisteredUrlTravelsToAnotherThread()
{
    orvoRegisterMetaTypes();
    QVERIFY(QMetaType::type("OrvoUrl") != QMetaType::UnknownType);

    QThread thread;
    Receiver receiver;
    QSignalSpy spy(&receiver, &Receiver::taken);
    receiver.moveToThread(&thread);
    thread.start();
    const OrvoUrl url = encoded("http://host/%41%25?x#y");
    QVERIFY(QMetaObject::invokeMethod(&receiver, "take", Qt::QueuedConnection, Q_ARG(OrvoUrl, url)));
    QTRY_COMPARE(spy.count(), 1);
    thread.quit();
    thread.wait();
    QVERIFY(receiver.received == url);
}

QTEST_GUILESS_MAIN(tst_OrvoUrl)

#include "tst_orvourl.moc"
