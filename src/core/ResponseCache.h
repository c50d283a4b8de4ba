#pragma once

#include <QString>
#include <QVariantMap>
#include <nlohmann/json.hpp>

#include "BaseResponse.h"

// Replies kept in the store under keys made from the URL and the prepared
// parameters, with an expiry. Nothing writes entries today; the lookup
// answers whatever is found there.
namespace ResponseCache {

// True when an unexpired entry exists: *model gets the stored model JSON (an
// empty object when none is usable) and *envelope the stored envelope.
bool lookup(const QString &url, const QVariantMap &parameters, nlohmann::json *model, BaseResponse *envelope);

} // namespace ResponseCache
