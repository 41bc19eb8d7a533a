#pragma once
#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QString>
#include <optional>
#include <utility>

// An error of the REST client: its own three cases, or a failure that passes
// through unchanged (transport, body serialisation, reply decoding).
struct ApiError {
    enum class Kind {
        Network,       // "No network connection"
        NoToken,       // "Not authenticated"
        Unauthorized,  // "Session expired"
        Transport,     // the network stack's own error (time-out, refused, TLS...)
        Decoding,      // a reply that does not decode
    };
    Kind kind = Kind::Network;
    QString detail;  // transport or decoding text
    QNetworkReply::NetworkError transportError = QNetworkReply::NoError;

    static ApiError network() { return {Kind::Network, {}, QNetworkReply::NoError}; }
    static ApiError noToken() { return {Kind::NoToken, {}, QNetworkReply::NoError}; }
    static ApiError unauthorized() { return {Kind::Unauthorized, {}, QNetworkReply::NoError}; }
    static ApiError transport(QNetworkReply::NetworkError e, const QString& text) { return {Kind::Transport, text, e}; }
    static ApiError decoding(const QString& text) { return {Kind::Decoding, text, QNetworkReply::NoError}; }

    QString description() const;
    bool operator==(const ApiError& o) const { return kind == o.kind && detail == o.detail && transportError == o.transportError; }
};

// A value or an error.
template <class T>
class Outcome {
public:
    Outcome() : m_error(ApiError::network()) {}  // an error until a value is given
    Outcome(T value) : m_value(std::move(value)) {}
    Outcome(ApiError error) : m_error(std::move(error)) {}
    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& value() const { return *m_value; }
    T& value() { return *m_value; }
    const T& operator*() const { return *m_value; }
    const T* operator->() const { return &*m_value; }
    const ApiError& error() const { return m_error; }

private:
    std::optional<T> m_value;
    ApiError m_error;
};

// A reply of the service: bytes and HTTP status (never judged by the client).
struct ApiReply {
    QByteArray data;
    int status = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray header(const QByteArray& name) const;
};
