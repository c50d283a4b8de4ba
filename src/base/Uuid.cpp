/*
 * Takes the text from QUuid; the fallback joins unpadded numbers, so its length varies and it has
 * no hyphens.
 */
#include "base/Uuid.h"

#include <QRandomGenerator>
#include <QUuid>

QString makeUUIDString()
{
    const QUuid id = QUuid::createUuid();
    if (!id.isNull())
        return id.toString(QUuid::WithoutBraces).toUpper();
    auto *rng = QRandomGenerator::system();
    return QString::number(rng->generate()) + QString::number(rng->generate()) + QString::number(rng->generate());
}
