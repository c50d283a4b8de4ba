#pragma once

#include <QString>

// The canonical text of a new random UUID (upper-case, with hyphens). Never
// empty: without a UUID it falls back to three random 32-bit numbers in decimal.
QString makeUUIDString();
