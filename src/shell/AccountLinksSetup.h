#pragma once

// Tells the account pages which of the shell's pages and services they open:
// the about page and the interface language.
void registerAccountLinks();
