/*
 * Accepts WebSocket clients on the local host and, for each text message, stores the text and its
 * command, runs the handler, then emits requestReceived. A test calls listen() first, reads
 * port(), and may set the handler before requests arrive.
 */
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>

// An in-process control channel on a loopback port: records every request text
// byte for byte and answers through a scripted handler (none by default).
class FakeService : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(QWebSocket* client, const QJsonObject& request)>;

    explicit FakeService(QObject* parent = nullptr)
        : QObject(parent)
        , m_server(QStringLiteral("fake velnord"), QWebSocketServer::NonSecureMode)
    {
        connect(&m_server, &QWebSocketServer::newConnection, this, &FakeService::onNewConnection);
    }

    // port 0 picks a free one.
    bool listen(quint16 port = 0) { return m_server.listen(QHostAddress::LocalHost, port); }
    // The port actually bound, also after listen(0).
    quint16 port() const { return m_server.serverPort(); }
    // Accepted clients stay connected; closeClients() ends those.
    void stopListening() { m_server.close(); }

    void closeClients()
    {
        for (const QPointer<QWebSocket>& client : qAsConst(m_clients)) {
            // Null once a disconnected client has been deleted.
            if (client)
                client->close();
        }
    }

    // Sends text to every connected client.
    void push(const QString& text)
    {
        for (const QPointer<QWebSocket>& client : qAsConst(m_clients)) {
            if (client && client->state() == QAbstractSocket::ConnectedState)
                client->sendTextMessage(text);
        }
    }

    static void reply(QWebSocket* client, const QJsonObject& object)
    {
        // Compact JSON has no line break of its own, so one is added.
        client->sendTextMessage(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + '\n');
    }

    QStringList received; // request texts in arrival order
    // Same index as in received; text that is not a JSON object adds an empty string.
    QStringList commands; // their "command" values
    // Counts accepted clients and does not fall on disconnect.
    int connections = 0;
    Handler handler;

Q_SIGNALS:
    void requestReceived(QString command);
    void clientConnected();

private:
    void onNewConnection()
    {
        // One signal may stand for several waiting clients.
        while (QWebSocket* client = m_server.nextPendingConnection()) {
            client->setParent(this);
            ++connections;
            m_clients.append(client);
            connect(client, &QWebSocket::textMessageReceived, this, [this, client](const QString& text) {
                received.append(text);
                const QJsonObject request = QJsonDocument::fromJson(text.toUtf8()).object();
                const QString command = request.value(QStringLiteral("command")).toString();
                commands.append(command);
                if (handler)
                    handler(client, request);
                // After the handler, so a waiting test finds its effects in place.
                Q_EMIT requestReceived(command);
            });
            // Deletion clears the QPointer in m_clients; the entry itself stays.
            connect(client, &QWebSocket::disconnected, client, &QObject::deleteLater);
            Q_EMIT clientConnected();
        }
    }

    QWebSocketServer m_server;
    QList<QPointer<QWebSocket>> m_clients;
};
