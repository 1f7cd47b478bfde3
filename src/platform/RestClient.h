#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <memory>

// Where and how requests go. Every request goes to baseUrl + path: nothing the server says changes
// the host a request is sent to.
struct RestSettings {
    QString baseUrl;          // "https://host" or, for tests, "http://127.0.0.1:PORT"
    QString caFile;           // optional CA bundle; peer and host verification are always on
    int connectTimeoutS = 30; // connection time-out
    int lowSpeedTimeS = 60;   // abort when no byte arrives for this long
    int totalTimeoutS = 300;  // at most this long per request
    QString baseUrlSetting;   // the setting baseUrl comes from, named in the texts that refuse it; may be empty
};

// A REST client over one host: headers added once apply to every later request; query
// parameters are rebuilt after a clear. Redirects are not followed (a 3xx is the answer).
// No text it returns ever holds a header value (secrets and tokens travel in headers).
class RestClient {
public:
    explicit RestClient(RestSettings settings);
    ~RestClient();
    RestClient(const RestClient&) = delete;
    RestClient& operator=(const RestClient&) = delete;

    // Opens the connection to the host (TCP, and TLS with certificate checks for https), so that an
    // unreachable host or a refused certificate fails here. False with connectFailReason() and
    // lastErrorText() set.
    bool Connect();
    int connectFailReason() const;

    void AddHeader(const QString& name, const QString& value);
    void ClearAllHeaders();
    void ClearAllQueryParams();
    void AddQueryParam(const QString& name, const QString& value);

    // Sends one request; true when an answer of any status came back (its body in `responseBody`).
    // False on a transport failure (connection, TLS, time-out, dropped connection).
    bool FullRequestNoBody(const QString& verb, const QString& path, QByteArray& responseBody);
    bool FullRequestBody(const QString& verb, const QString& path, const QByteArray& requestBody,
                         QByteArray& responseBody);

    int responseStatusCode() const;
    QString responseHeader() const; // the whole header block of the last answer
    QString lastErrorText() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
