#include "ContentNetwork.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

QNetworkAccessManager &contentNetwork()
{
    static QNetworkAccessManager *manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}
