#pragma once

class QNetworkAccessManager;

// The HTTP client of the content pages' direct requests (the picture upload
// and remote pictures), created on first use on the main thread.
QNetworkAccessManager &contentNetwork();
