#pragma once

#include <string>

class FakeService;

// The web pages the web page view is shown and tested with, served under
// "files/web/":
//
//   bridge.html   calls confirm() with a bridge message ({"funcName":"copy"})
//                 when "#copy" is clicked or at load with "?auto", and writes
//                 confirm's answer into the title ("confirm:false")
//   alert.html    calls alert() (Chinese text) at load, then sets the title
//                 "after-alert": the script is not held up
//   frame.html    a page with an iframe from frameOrigin ("files/web/inner.html"
//                 there), which calls confirm() from inside the frame and
//                 reports its answer to the page ("frame:false")
//   inner.html    the framed page itself
//   links.html    links to other schemes and to a broken address
//   broken.html   a link to an address where nothing listens (a failed load)
//   plain.html    a short page with a heading
//
// frameOrigin is "http://host:port" of a second, foreign server (empty: the
// frame page's iframe points at this service itself).
void installDemoWebPages(FakeService &service, const std::string &frameOrigin = {});

// A short demo text of terms of service.
std::string demoTermsText();
