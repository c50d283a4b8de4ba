#pragma once

#include <string>

class FakeService;

// The content side of the development service: the common questions, the
// feedback forms (each one received is printed on standard output), the
// message list, the links and two banners with their pictures, the
// invitation log, the current notice, the service's page at
// "mac/Index/Index" and the picture upload there (the bytes are kept and
// printed as received; the reply gives their address under "files/uploads/").
// Pictures are served under "files/content/".
void installDemoContent(FakeService &service);

// The remote-configuration fields of the content pages (contacts, the QR
// code and rule pictures, the invitation text), pictures at base.
std::string demoContentConfigFields(const std::string &base);
