/*
 * Supplies as strings the JavaScript that tabs inject into their pages. hover posts a message to
 * the "newUrlDetected" handler when the mouse enters or leaves a link. copyPaste cancels copy, cut
 * and paste on the body. bridgeShim builds window.webkit.messageHandlers on top of QWebChannel,
 * which needs the library that webChannelLibrary reads from Qt's resources.
 */
#include "browser/PageScripts.h"

#include <QFile>

namespace veyla::desktop::PageScripts {

QString hover()
{
    // Only links that exist when the script runs get handlers; links added later post nothing.
    // Each message carries the link's href and the event as "mouseOver" or "mouseLeave".
    return QStringLiteral(R"(
function mouseOver(){

    var message = {"url" : this.href, "method": "mouseOver"}
    webkit.messageHandlers.newUrlDetected.postMessage(message);
}

function mouseLeve(){

    var message = {"url" : this.href, "method": "mouseLeave"}
    webkit.messageHandlers.newUrlDetected.postMessage(message);
}

var allLinks = document.links;

for(var i=0; i< allLinks.length; i++){

    allLinks[i].onmouseover = mouseOver;
    allLinks[i].onmouseleave = mouseLeve;
}
)");
}

QString copyPaste()
{
    // Returning false from these handlers cancels the event; the lines need document.body to exist
    // when they run.
    return QStringLiteral("document.body.oncopy = function() { return false; };\n"
                          "document.body.oncut = function() { return false; };\n"
                          "document.body.onpaste = function() { return false; };");
}

QString bridgeShim()
{
    // Does nothing if messageHandlers already exists. The Proxy gives every property name a
    // postMessage, so any handler name works; messages sent before the channel connects wait in a
    // queue and go out in order once veylaBridge is known.
    return QStringLiteral(R"((function () {
    if (window.webkit && window.webkit.messageHandlers)
        return;
    var bridge = null;
    var waiting = [];
    function send(name, body) {
        if (body === undefined)
            body = null;
        if (bridge)
            bridge.postMessage(name, body);
        else
            waiting.push([name, body]);
    }
    var handlers = new Proxy({}, {
        get: function (target, name) {
            return { postMessage: function (body) { send(String(name), body); } };
        }
    });
    Object.defineProperty(window, "webkit", { value: Object.freeze({ messageHandlers: handlers }), writable: false, configurable: false });
    new QWebChannel(qt.webChannelTransport, function (channel) {
        bridge = channel.objects.veylaBridge;
        waiting.splice(0).forEach(function (m) { bridge.postMessage(m[0], m[1]); });
    });
})();
)");
}

QString webChannelLibrary()
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    // An unreadable resource gives an empty string.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace veyla::desktop::PageScripts
