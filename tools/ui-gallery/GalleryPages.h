#pragma once

#include <QString>
#include <QStringList>

// The pages the gallery can render.
QStringList galleryPageNames();
// Renders one page in a language ("zh" or "en") to output; 0 on success.
int renderPage(const QString &name, const QString &language, const QString &output);
// Every page in both languages into dir as <name>-<lang>.png; 0 on success.
int renderAllPages(const QString &dir);
