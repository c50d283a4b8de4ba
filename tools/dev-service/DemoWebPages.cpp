#include "DemoWebPages.h"

#include "FakeService.h"

namespace {

const char *kHead = "<!doctype html><html><head><meta charset=\"utf-8\"><title>";

std::string page(const std::string &title, const std::string &body)
{
    return std::string(kHead) + title +
           "</title><style>body{font-family:sans-serif;background:#fff;color:#1A1C36;margin:24px}"
           "a,button{font-size:15px}</style></head><body>" + body + "</body></html>";
}

} // namespace

void installDemoWebPages(FakeService &service, const std::string &frameOrigin)
{
    const std::string html = "text/html; charset=utf-8";
    service.serveFile("files/web/plain.html", page("plain", "<h2>Velto</h2><p>一个普通的页面 / A plain page.</p>"), html);
    service.serveFile(
        "files/web/bridge.html",
        page("bridge",
             "<h2>Bridge</h2><button id=\"copy\">复制邀请码 / Copy code</button>"
             "<button id=\"share\">分享 / Share</button>"
             "<script>"
             "function send(m){var r=confirm(JSON.stringify(m));document.title='confirm:'+r;}"
             "document.getElementById('copy').onclick=function(){send({funcName:'copy',data:'VELTO-2024'});};"
             "document.getElementById('share').onclick=function(){send({funcName:'share',data:'VELTO-2024'});};"
             "if(location.search.indexOf('auto')>=0){send({funcName:'copy',data:'VELTO-2024'});}"
             "</script>"),
        html);
    service.serveFile("files/web/alert.html",
                      page("alert", "<h2>Alert</h2><script>alert('你好，Velto');document.title='after-alert';</script>"),
                      html);
    const std::string frameSource = (frameOrigin.empty() ? std::string() : frameOrigin) + "/files/web/inner.html";
    service.serveFile("files/web/frame.html",
                      page("frame", "<h2>Frame</h2><script>window.addEventListener('message',function(e){"
                                    "document.title=String(e.data);});</script>"
                                    "<iframe id=\"inner\" src=\"" + frameSource + "\" width=\"300\" height=\"80\"></iframe>"),
                      html);
    service.serveFile("files/web/inner.html",
                      page("inner", "<p>framed</p><script>var r=confirm(JSON.stringify({funcName:'copy',data:'FRAME'}));"
                                    "parent.postMessage('frame:'+r,'*');</script>"),
                      html);
    service.serveFile("files/web/links.html",
                      page("links", "<p><a id=\"ftp\" href=\"ftp://192.0.2.1/file\">ftp</a></p>"
                                    "<p><a id=\"custom\" href=\"velto-pay://order/1\">custom scheme</a></p>"
                                    "<p><a id=\"file\" href=\"file:///etc/hostname\">file</a></p>"
                                    "<p><a id=\"plain\" href=\"/files/web/plain.html\">plain</a></p>"),
                      html);
    service.serveFile("files/web/broken.html",
                      page("broken", "<p><a id=\"broken\" href=\"http://127.0.0.1:9/nothing\">broken</a></p>"), html);
    // The pages of the web site ("web_site" of the settings) that the client links to.
    service.serveFile("files/web/service.html", page("用户协议", "<h2>用户协议 / Terms</h2><p>演示文本 / Demo text.</p>"), html);
    service.serveFile("files/web/policy.html", page("隐私政策", "<h2>隐私政策 / Privacy</h2><p>演示文本 / Demo text.</p>"), html);
    service.serveFile("files/web/lorin/share.html", page("share", "<h2>分享 / Share</h2>"), html);
    service.serveFile("files/web/download/ios", page("iOS", "<h2>iOS</h2>"), html);
    service.serveFile("files/web/download/android", page("Android", "<h2>Android</h2>"), html);
}

std::string demoTermsText()
{
    return "Velto 服务条款（演示）\n\n"
           "1. 本文本仅用于开发与演示，不是正式的服务条款。\n"
           "2. 使用加速服务即表示您同意遵守当地法律法规。\n\n"
           "Velto terms of service (demo)\n\n"
           "1. This text is for development and demonstration only; it is not the real terms of service.\n"
           "2. By using the acceleration service you agree to follow the laws that apply to you.\n";
}
