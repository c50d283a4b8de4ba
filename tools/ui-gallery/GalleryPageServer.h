/*
 * Sends the same HTML whatever path is requested, once the blank line ending the request headers
 * has been read, then closes the connection. It works entirely through signals, so it needs a
 * running event loop.
 */
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

// Serves one HTML page to whoever asks, on 127.0.0.1: the web pages of the
// gallery load from it.
class GalleryPageServer : public QTcpServer
{
public:
    explicit GalleryPageServer(QByteArray html) : m_html(std::move(html))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections.
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                                  "Content-Length: " + QByteArray::number(m_html.size()) + "\r\n\r\n" + m_html);
                    // Closes only after the written bytes have been sent.
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        listen(QHostAddress::LocalHost);
    }

private:
    QByteArray m_html;
};
