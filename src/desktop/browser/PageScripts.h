#pragma once

#include <QString>

namespace veyla::desktop::PageScripts {

// Shows the address of the link under the mouse through the "newUrlDetected" channel.
QString hover();
// Appended to the hover script when the event blocks copy and paste.
QString copyPaste();
// webkit.messageHandlers.<name>.postMessage(body) over QWebChannel's object "veylaBridge";
// messages posted before the channel is up are kept and sent once it is.
QString bridgeShim();
// Qt's own qwebchannel.js.
QString webChannelLibrary();

} // namespace veyla::desktop::PageScripts
